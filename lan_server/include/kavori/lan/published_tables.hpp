// The module tables as the secondary devices read them: each record kept as its serialised
// text, so that an answer is assembled from shared pieces instead of serialising the tables again
// under the state lock.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavori/lan/wifi_json.hpp"

namespace kavori {

using RecordText = std::shared_ptr<const std::string>;
using RecordList = std::vector<RecordText>;

// One table at one moment; never changed once handed out.
struct TableView {
  std::string name;
  std::shared_ptr<const RecordList> records;
};

class PublishedTables {
 public:
  // Takes the published `tables` object; arrays only, each element serialised once and
  // released from `published` as it goes so that both forms never exist whole at once.
  static PublishedTables from_published(Json&& published);

  bool empty() const { return tables_.empty(); }
  bool has(std::string_view table) const;
  std::size_t size(std::string_view table) const;
  // The first record whose `id` is `id`, parsed again.
  std::optional<Json> find(std::string_view table, std::string_view id) const;
  // Replaces the first record with the record's `id`, or appends it; the table is created.
  void upsert(const std::string& table, const std::string& id, const Json& record);
  // Removes every record whose `id` is `id`.
  void remove(std::string_view table, std::string_view id);
  void ensure(const std::string& table);

  // Every table, by name, sharing the current record lists.
  std::vector<TableView> views() const;
  Json to_json() const;

 private:
  struct Table {
    std::shared_ptr<RecordList> records = std::make_shared<RecordList>();
    std::vector<std::string> ids;  // `id` of each record; empty when it has none
  };
  // The record list, copied first when an answer being written still shares it.
  static RecordList& writable(Table& table);

  std::map<std::string, Table, std::less<>> tables_;
};

// Writes {"name":[records...],...} as pieces after `open_text` (which receives the text before
// the first piece), leaving the text after the last piece in `open_text`.
void append_tables(const std::vector<TableView>& tables,
                   std::vector<std::shared_ptr<const std::string>>& pieces, std::string& open_text);

}  // namespace kavori
