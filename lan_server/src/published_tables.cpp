/*
 * Holds published records per table as their serialised texts, shared by reference between
 * successive sets of tables, with a revision per record and removal marks per id so that a client
 * can ask what changed since a revision. Each Table keeps its record texts, its ids packed into
 * one string with end offsets, the revisions, and a linear-probing index whose slots hold a
 * record's position plus one. Tables and record lists are copied only when shared and about to
 * change (writable, writable_table). A new publication is read either parsed (from_published) or
 * from text through a Reader that keeps the previous table while its records come back unchanged.
 */
#include "kavori/lan/published_tables.hpp"

#include "json_slices.hpp"

namespace kavori {

namespace {

// Empty for a non-object or a missing or non-string `id`; such a record is still stored but never
// indexed, since place skips empty ids.
std::string id_of(const Json& record) {
  if (!record.is_object()) return {};
  const auto it = record.find("id");
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A record's serialised text, held in a shared text of exactly its length (a string grown by
// appending keeps up to twice its size, and a table holds a hundred thousand of them).
RecordText record_text(const Json& record) {
  return RecordText(dump_json(record));
}

// The same hash must serve place and position, or a placed id would be probed for elsewhere.
std::size_t id_hash(std::string_view id) {
  return std::hash<std::string_view>{}(id);
}

// One shared text, so that every separator piece points at the same allocation.
const SharedText& comma() {
  static const SharedText text(",");
  return text;
}

}  // namespace

// An id runs from the previous record's end offset to its own: with id_chars "abcxy" and id_ends
// {3, 5}, id(1) is substr(3, 2), "xy".
std::string_view PublishedTables::Table::id(std::size_t at) const {
  const std::size_t begin = at == 0 ? 0 : id_ends[at - 1];
  return std::string_view(id_chars).substr(begin, id_ends[at] - begin);
}

// The mask needs a power-of-two slot count, which reindex keeps; the loop ends because at most
// half the slots are filled, so an empty slot is always reached. An empty id is never found, as
// none is placed.
std::optional<std::size_t> PublishedTables::Table::position(std::string_view wanted) const {
  if (wanted.empty() || slots.empty()) return std::nullopt;
  const std::size_t mask = slots.size() - 1;
  for (std::size_t probe = id_hash(wanted) & mask;; probe = (probe + 1) & mask) {
    const std::uint32_t slot = slots[probe];
    if (slot == 0) return std::nullopt;
    if (id(slot - 1) == wanted) return slot - 1;
  }
}

void PublishedTables::Table::place(std::size_t at) {
  const std::string_view key = id(at);
  if (key.empty()) return;
  const std::size_t mask = slots.size() - 1;
  for (std::size_t probe = id_hash(key) & mask;; probe = (probe + 1) & mask) {
    std::uint32_t& slot = slots[probe];
    if (slot == 0) {
      slot = static_cast<std::uint32_t>(at + 1);
      return;
    }
    if (id(slot - 1) == key) return;  // the first record of an `id` is the one found
  }
}

// The smallest power of two, at least 16, that is at least twice the size: for 20 records, 16 and
// 32 fall short of 40, so 64.
void PublishedTables::Table::reindex() {
  std::size_t capacity = 16;
  while (capacity < 2 * size()) capacity *= 2;
  // Swapping with a new vector gives the old slots' memory back at once.
  std::vector<std::uint32_t>(capacity, 0).swap(slots);
  for (std::size_t at = 0; at < size(); ++at) place(at);
}

void PublishedTables::Table::push(std::string_view record_id, RecordText text,
                                  std::uint64_t revision) {
  writable(*this).push_back(std::move(text));
  id_chars += record_id;
  // A table's ids stay far below 4 GiB: a whole publication is at most 512 MiB.
  id_ends.push_back(static_cast<std::uint32_t>(id_chars.size()));
  revisions.push_back(revision);
  // With 16 slots, the ninth record makes 16 < 18 and the index is rebuilt at 32; an empty table
  // has no slots, so its first push builds 16.
  if (slots.size() < 2 * size()) {
    reindex();
  } else {
    place(size() - 1);
  }
}

PublishedTables PublishedTables::from_published(Json&& published, std::uint64_t revision) {
  PublishedTables result;
  if (!published.is_object()) return result;
  for (auto& [name, records] : published.items()) {
    if (!records.is_array()) continue;
    auto table = std::make_shared<Table>();
    table->records->reserve(records.size());
    table->id_ends.reserve(records.size());
    table->revisions.reserve(records.size());
    for (auto& record : records) {
      table->push(id_of(record), record_text(record), revision);
      // Each parsed record is released as soon as its text is kept, so the parsed document and the
      // tables are not held in full side by side.
      record = nullptr;
    }
    records = nullptr;
    result.tables_[name] = std::move(table);
  }
  return result;
}

PublishedTables PublishedTables::from_text(std::string_view tables, std::uint64_t revision,
                                           const PublishedTables& previous) {
  Reader reader(revision, previous);
  const std::size_t start = skip_json_space(tables, 0);
  // A text that is not an object gives no tables at all.
  if (start >= tables.size() || tables[start] != '{') return std::move(reader).finish();
  each_json_member(tables, start, [&](const std::string& name, std::string_view records) {
    // A member that is not an array removes any table of that name read earlier, as a later member
    // replaces an earlier one.
    if (records.empty() || records.front() != '[') {
      reader.skip_table(name);
      return;
    }
    reader.begin_table(name);
    each_json_element(records, 0, [&](std::string_view text) { reader.add_record(text); });
    reader.end_table();
  });
  return std::move(reader).finish();
}

PublishedTables::Reader::Reader(std::uint64_t revision, const PublishedTables& previous)
    : revision_(revision), previous_(previous) {}

void PublishedTables::Reader::skip_table(const std::string& name) {
  result_.tables_.erase(name);
}

// Resets the per-table state: count of leading records equal to the previous table's, and no own
// table yet.
void PublishedTables::Reader::begin_table(const std::string& name) {
  // As in a parsed document, the last member of a name counts.
  result_.tables_.erase(name);
  name_ = name;
  const auto old = previous_.tables_.find(name);
  before_ = old != previous_.tables_.end() ? old->second : nullptr;
  same_ = 0;
  table_ = nullptr;
}

// Copies the leading unchanged records by reference, with their ids and the new revision, into a
// table of its own once the first difference appears.
void PublishedTables::Reader::start_own_table() {
  static const Table kNone;
  const Table& was = before_ ? *before_ : kNone;
  table_ = std::make_shared<Table>();
  table_->records->assign(was.records->begin(), was.records->begin() + same_);
  table_->id_chars = was.id_chars.substr(0, same_ == 0 ? 0 : was.id_ends[same_ - 1]);
  table_->id_ends.assign(was.id_ends.begin(), was.id_ends.begin() + same_);
  table_->revisions.assign(same_, revision_);
  table_->reindex();
}

// Records are compared by their re-serialised text, so that spacing or member order in the
// incoming text does not count as a change. With previous [a, b, c] and new [a, x, c]: a only
// raises same_ to 1; x starts an own table holding a, then is pushed; c, equal to the previous
// third record, reuses its shared text.
void PublishedTables::Reader::add_record(std::string_view text) {
  static const Table kNone;
  const Table& was = before_ ? *before_ : kNone;
  const Json record = Json::parse(text);
  std::string serialised = dump_json(record);
  const std::size_t at = table_ ? table_->size() : same_;
  const bool unchanged = at < was.size() && *(*was.records)[at] == serialised;
  if (unchanged && !table_) {
    ++same_;
    return;
  }
  if (!table_) start_own_table();
  RecordText kept;
  if (unchanged) {
    kept = (*was.records)[at];
  } else {
    kept = RecordText(serialised);
  }
  table_->push(id_of(record), std::move(kept), revision_);
}

// When every record matched and the counts agree, the previous table itself is kept, which
// carry_revisions recognises by pointer. A new array that is a shorter prefix, or an empty one,
// gets an own table of the same_ leading records.
void PublishedTables::Reader::end_table() {
  if (!table_ && before_ && same_ == before_->size()) {
    result_.tables_[name_] = std::move(before_);
    return;
  }
  if (!table_) start_own_table();
  // Growth by push may leave spare capacity; this table may be kept for many revisions.
  table_->records->shrink_to_fit();
  table_->id_chars.shrink_to_fit();
  table_->id_ends.shrink_to_fit();
  table_->revisions.shrink_to_fit();
  result_.tables_[name_] = std::move(table_);
  before_ = nullptr;
}

PublishedTables PublishedTables::Reader::finish() && {
  return std::move(result_);
}

// Shares every table by pointer; removal marks are not carried over.
PublishedTables PublishedTables::shared_tables() const {
  PublishedTables shared;
  shared.tables_ = tables_;
  return shared;
}

RecordList& PublishedTables::writable(Table& table) {
  // Only the lock holder hands out new references, so a count of one cannot rise meanwhile.
  if (table.records.use_count() > 1) table.records = std::make_shared<RecordList>(*table.records);
  return *table.records;
}

PublishedTables::Table& PublishedTables::writable_table(SharedTable& table) {
  // As for the record lists: only the lock holder shares a table.
  if (table.use_count() > 1) table = std::make_shared<Table>(*table);
  return *table;
}

// A missing table is created empty, then made the caller's own copy if shared.
PublishedTables::Table& PublishedTables::table_for_change(const std::string& name) {
  auto [it, created] = tables_.try_emplace(name);
  if (created) it->second = std::make_shared<Table>();
  return writable_table(it->second);
}

const PublishedTables::Table* PublishedTables::table_named(std::string_view name) const {
  const auto it = tables_.find(name);
  return it == tables_.end() ? nullptr : it->second.get();
}

bool PublishedTables::has(std::string_view table) const {
  return tables_.find(table) != tables_.end();
}

std::size_t PublishedTables::size(std::string_view table) const {
  const Table* found = table_named(table);
  return found == nullptr ? 0 : found->records->size();
}

std::optional<Json> PublishedTables::find(std::string_view table, std::string_view id) const {
  const Table* found = table_named(table);
  if (found == nullptr) return std::nullopt;
  const auto at = found->position(id);
  if (!at) return std::nullopt;
  return Json::parse(*(*found->records)[*at], nullptr, false);
}

std::optional<std::uint64_t> PublishedTables::revision_of(std::string_view table,
                                                          std::string_view id) const {
  const Table* found = table_named(table);
  if (found == nullptr) return std::nullopt;
  const auto at = found->position(id);
  if (!at) return std::nullopt;
  return found->revisions[*at];
}

void PublishedTables::ensure(const std::string& table) {
  auto [it, created] = tables_.try_emplace(table);
  if (created) it->second = std::make_shared<Table>();
}

// Nothing is copied unless the revision actually changes.
void PublishedTables::touch(std::string_view table_name, std::string_view id,
                            std::uint64_t revision) {
  const Table* found = table_named(table_name);
  if (found == nullptr) return;
  const auto at = found->position(id);
  if (!at || found->revisions[*at] == revision) return;
  table_for_change(std::string(table_name)).revisions[*at] = revision;
}

// An unchanged text returns before any copy and keeps its old revision. A non-empty id clears its
// removal mark; an empty id is always appended, as it can never be found.
void PublishedTables::upsert(const std::string& table_name, const std::string& id,
                             const Json& record, std::uint64_t revision) {
  auto text = record_text(record);
  if (!id.empty()) {
    if (auto removed = removed_.find(table_name); removed != removed_.end()) {
      removed->second.erase(id);
    }
    const Table* found = table_named(table_name);
    if (const auto at = found == nullptr ? std::nullopt : found->position(id)) {
      if (*(*found->records)[*at] == *text) return;
      Table& table = table_for_change(table_name);
      writable(table)[*at] = std::move(text);
      table.revisions[*at] = revision;
      return;
    }
  }
  table_for_change(table_name).push(id, std::move(text), revision);
}

void PublishedTables::remove(std::string_view table_name, std::string_view id,
                             std::uint64_t revision) {
  const Table* found = table_named(table_name);
  // Every record with this id is dropped, duplicates too, by compacting all four arrays in place
  // and rebuilding the packed ids and the index.
  if (found == nullptr || !found->position(id)) return;
  Table& table = table_for_change(std::string(table_name));
  RecordList& records = writable(table);
  std::string id_chars;
  std::size_t kept = 0;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Read before `id_ends[kept]` (kept <= i) is written.
    const std::size_t end = table.id_ends[i];
    const std::string_view record_id = std::string_view(table.id_chars).substr(begin, end - begin);
    begin = end;
    if (record_id == id) continue;
    id_chars += record_id;
    records[kept] = std::move(records[i]);
    table.id_ends[kept] = static_cast<std::uint32_t>(id_chars.size());
    table.revisions[kept] = table.revisions[i];
    ++kept;
  }
  records.resize(kept);
  table.id_chars = std::move(id_chars);
  table.id_ends.resize(kept);
  table.revisions.resize(kept);
  table.reindex();
  removed_[std::string(table_name)][std::string(id)] = revision;
}

// For each table that is not the very one `previous` holds, every record first takes the new
// revision; a record whose id the old table has with the same text then gets back the old revision
// and shares the old text. Ids of old tables that are absent now are marked removed at `revision`,
// and marks for ids present again are dropped.
void PublishedTables::carry_revisions(const PublishedTables& previous, std::uint64_t revision) {
  removed_ = previous.removed_;
  for (auto& [name, shared] : tables_) {
    const auto before = previous.tables_.find(name);
    // The very table `previous` holds: every record kept its text and its revision.
    if (before != previous.tables_.end() && before->second == shared) continue;
    Table& table = writable_table(shared);
    for (auto& stamp : table.revisions) stamp = revision;
    if (before == previous.tables_.end()) continue;
    const Table& old = *before->second;
    for (std::size_t i = 0; i < table.size(); ++i) {
      const auto found = old.position(table.id(i));
      if (!found) continue;
      const RecordText& kept = (*old.records)[*found];
      // The pointer comparison is cheap; texts are compared only when the pointers differ.
      if (kept != (*table.records)[i]) {
        if (*kept != *(*table.records)[i]) continue;
        writable(table)[i] = kept;
      }
      table.revisions[i] = old.revisions[*found];
    }
  }
  for (const auto& [name, old] : previous.tables_) {
    const auto now = tables_.find(name);
    if (now != tables_.end() && now->second == old) continue;
    for (std::size_t i = 0; i < old->size(); ++i) {
      const std::string_view id = old->id(i);
      if (id.empty()) continue;
      if (now != tables_.end() && now->second->position(id)) continue;
      removed_[name][std::string(id)] = revision;
    }
  }
  for (auto& [name, ids] : removed_) {
    const Table* now = table_named(name);
    if (now == nullptr) continue;
    std::erase_if(ids, [&](const auto& entry) { return now->position(entry.first).has_value(); });
  }
}

std::vector<TableView> PublishedTables::views() const {
  std::vector<TableView> out;
  out.reserve(tables_.size());
  for (const auto& [name, table] : tables_) out.push_back(TableView{name, table->records});
  return out;
}

// Only records stamped after `revision`; a table with none is left out.
std::vector<TableView> PublishedTables::changed_since(std::uint64_t revision) const {
  std::vector<TableView> out;
  for (const auto& [name, table] : tables_) {
    auto changed = std::make_shared<RecordList>();
    for (std::size_t i = 0; i < table->revisions.size(); ++i) {
      if (table->revisions[i] > revision) changed->push_back((*table->records)[i]);
    }
    if (!changed->empty()) out.push_back(TableView{name, std::move(changed)});
  }
  return out;
}

std::vector<RemovedRecord> PublishedTables::removed_since(std::uint64_t revision) const {
  std::vector<RemovedRecord> out;
  for (const auto& [name, ids] : removed_) {
    for (const auto& [id, stamp] : ids) {
      if (stamp > revision) out.push_back(RemovedRecord{name, id});
    }
  }
  return out;
}

Json PublishedTables::to_json() const {
  Json out = Json::object();
  for (const auto& [name, table] : tables_) {
    Json records = Json::array();
    for (const auto& text : *table->records) records.push_back(Json::parse(*text));
    out[name] = std::move(records);
  }
  return out;
}

// Builds the JSON object of the tables as pieces sent one after the other: the text before each
// table's first record, then the shared records with a shared comma between them. Text not yet
// followed by a record stays in `open_text` for the caller. With A [r1, r2] and an empty B: pieces
// `{"A":[`, r1, `,`, r2, and `open_text` ends as `],"B":[]}`.
void append_tables(const std::vector<TableView>& tables, std::vector<SharedText>& pieces,
                   std::string& open_text) {
  // Reserved at once: growing a list of a hundred thousand pieces leaves its earlier copies
  // behind in the allocator.
  std::size_t count = 0;
  for (const auto& table : tables) count += table.records->size();
  // Two pieces per record at most, a comma and the record, plus one opening text per table with
  // records; this reserve assumes a single such opening.
  pieces.reserve(pieces.size() + 2 * count + 1);
  open_text += '{';
  bool first_table = true;
  for (const auto& table : tables) {
    if (!first_table) open_text += ',';
    first_table = false;
    open_text += dump_json(Json(table.name));
    open_text += ":[";
    bool first_record = true;
    for (const auto& record : *table.records) {
      if (first_record) {
        pieces.emplace_back(open_text);
        open_text.clear();
      } else {
        pieces.push_back(comma());
      }
      first_record = false;
      pieces.push_back(record);
    }
    open_text += ']';
  }
  open_text += '}';
}

}  // namespace kavori
