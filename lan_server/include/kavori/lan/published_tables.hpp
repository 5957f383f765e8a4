// The module tables as the secondary devices read them: each record kept as its serialised
// text, so that an answer is assembled from shared pieces instead of serialising the tables again
// under the state lock. Each record carries the revision at which it last changed, and removed
// records are remembered with the revision of their removal, so that a device can be sent only
// what changed since the revision it holds.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kavori/lan/shared_text.hpp"
#include "kavori/lan/wifi_json.hpp"

namespace kavori {

using RecordText = SharedText;
using RecordList = std::vector<RecordText>;

// One table at one moment; never changed once handed out.
struct TableView {
  std::string name;
  std::shared_ptr<const RecordList> records;
};

struct RemovedRecord {
  std::string table;
  std::string id;
};

class PublishedTables {
 public:
  // Takes the published `tables` object; arrays only, each element serialised once and
  // released from `published` as it goes so that both forms never exist whole at once. Every
  // record is stamped `revision`.
  static PublishedTables from_published(Json&& published, std::uint64_t revision);
  // The same from the text of a valid `tables` object, one record parsed at a time, so that the
  // whole publication is never held as a parsed document. A record whose text is the one at the
  // same place of `previous`'s table of that name shares that text instead of holding a copy, and
  // a table that comes back record for record as `previous` holds it (same texts, same order) is
  // `previous`'s own table, list and index, shared: publishing tables again while the old ones are
  // held then costs little beyond their text. Such a table keeps the revisions it had there.
  static PublishedTables from_text(std::string_view tables, std::uint64_t revision,
                                   const PublishedTables& previous = {});

  // What `from_text` does, fed one table and one record at a time, so that a publication still
  // arriving in pieces is taken in as it comes: the tables as a member `name` holding an array
  // (`begin_table`, each element's text to `add_record`, `end_table`), or any other value
  // (`skip_table`, which drops an earlier table of that name, as the last member counts).
  class Reader;

  // The same tables, shared (not the removals): what a publication read outside the state lock
  // compares with. Changing either side afterwards copies the table changed first.
  PublishedTables shared_tables() const;

  bool empty() const { return tables_.empty(); }
  bool has(std::string_view table) const;
  std::size_t size(std::string_view table) const;
  // The first record whose `id` is `id`, parsed again.
  std::optional<Json> find(std::string_view table, std::string_view id) const;
  // Replaces the first record with the record's `id`, or appends it; the table is created. The
  // record is stamped `revision` unless its text is the one already held.
  void upsert(const std::string& table, const std::string& id, const Json& record,
              std::uint64_t revision);
  // Removes every record whose `id` is `id`, remembering the removal at `revision`.
  void remove(std::string_view table, std::string_view id, std::uint64_t revision);
  void ensure(const std::string& table);
  // Stamps the record `revision` without changing it, so that devices are sent it again.
  void touch(std::string_view table, std::string_view id, std::uint64_t revision);

  // For a new publication replacing `previous`: records whose text did not change keep the
  // revision they had there, the others are stamped `revision`; records of `previous` that are
  // gone count as removed at `revision`, and earlier removals are carried over.
  void carry_revisions(const PublishedTables& previous, std::uint64_t revision);
  // Forgets the removals: once no device may ask for changes older than now, they are useless.
  void forget_removals() { removed_.clear(); }

  // Every table, by name, sharing the current record lists.
  std::vector<TableView> views() const;
  // The tables holding records changed after `revision`, with only those records.
  std::vector<TableView> changed_since(std::uint64_t revision) const;
  // Records removed after `revision` and not published again since.
  std::vector<RemovedRecord> removed_since(std::uint64_t revision) const;
  // The revision at which the record last changed; nothing when the table has no such record.
  std::optional<std::uint64_t> revision_of(std::string_view table, std::string_view id) const;
  Json to_json() const;

 private:
  // Never changed while shared by two `PublishedTables` (see `writable_table`).
  struct Table {
    std::shared_ptr<RecordList> records = std::make_shared<RecordList>();
    // The `id` of each record (empty when it has none), one after the other in `id_chars`, the
    // record at `i` ending at `id_ends[i]`: one text per table, not a string per record and
    // another per `id` in the index.
    std::string id_chars;
    std::vector<std::uint32_t> id_ends;
    std::vector<std::uint64_t> revisions;  // revision of each record's last change
    // Open addressing by `id`, a power of two at least twice the record count: position + 1 of the
    // first record of each `id`, 0 when free.
    std::vector<std::uint32_t> slots;

    std::size_t size() const { return id_ends.size(); }
    std::string_view id(std::size_t at) const;
    std::optional<std::size_t> position(std::string_view id) const;
    void push(std::string_view id, RecordText text, std::uint64_t revision);
    // Builds `slots` again, after records were removed.
    void reindex();

   private:
    void place(std::size_t at);
  };
  using SharedTable = std::shared_ptr<Table>;

  // The record list, copied first when an answer being written still shares it.
  static RecordList& writable(Table& table);
  // The table, copied first when another `PublishedTables` still shares it.
  static Table& writable_table(SharedTable& table);
  // The table of that name, created when missing, ready to be changed.
  Table& table_for_change(const std::string& name);
  const Table* table_named(std::string_view name) const;

  std::map<std::string, SharedTable, std::less<>> tables_;
  // Removed records by table, `id` → revision of the removal.
  std::map<std::string, std::map<std::string, std::uint64_t, std::less<>>, std::less<>> removed_;
};

class PublishedTables::Reader {
 public:
  Reader(std::uint64_t revision, const PublishedTables& previous);
  void begin_table(const std::string& name);
  void add_record(std::string_view text);
  void end_table();
  void skip_table(const std::string& name);
  PublishedTables finish() &&;

 private:
  void start_own_table();

  std::uint64_t revision_;
  const PublishedTables& previous_;
  PublishedTables result_;
  std::string name_;
  SharedTable before_;  // `previous_`'s table of that name, if any
  // While the records are `before_`'s, one after the other, nothing is built: only how many.
  std::size_t same_ = 0;
  SharedTable table_;
};

// Writes {"name":[records...],...} as pieces after `open_text` (which receives the text before
// the first piece), leaving the text after the last piece in `open_text`.
void append_tables(const std::vector<TableView>& tables, std::vector<SharedText>& pieces,
                   std::string& open_text);

}  // namespace kavori
