#include "kavori/lan/published_tables.hpp"

#include "json_slices.hpp"

namespace kavori {

namespace {

std::string id_of(const Json& record) {
  if (!record.is_object()) return {};
  const auto it = record.find("id");
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A record's serialised text holding no more memory than its length: texts grown by appending
// keep up to twice their size, and a table holds a hundred thousand of them.
RecordText record_text(const Json& record) {
  std::string text = dump_json(record);
  text.shrink_to_fit();
  return std::make_shared<const std::string>(std::move(text));
}

const std::shared_ptr<const std::string>& comma() {
  static const auto text = std::make_shared<const std::string>(",");
  return text;
}

}  // namespace

PublishedTables PublishedTables::from_published(Json&& published, std::uint64_t revision) {
  PublishedTables result;
  if (!published.is_object()) return result;
  for (auto& [name, records] : published.items()) {
    if (!records.is_array()) continue;
    Table table;
    table.records->reserve(records.size());
    table.ids.reserve(records.size());
    table.revisions.reserve(records.size());
    for (auto& record : records) {
      const std::string id = id_of(record);
      result.push(table, id, record_text(record), revision);
      record = nullptr;
    }
    records = nullptr;
    result.tables_[name] = std::move(table);
  }
  return result;
}

PublishedTables PublishedTables::from_text(std::string_view tables, std::uint64_t revision,
                                           const std::vector<TableView>& previous) {
  PublishedTables result;
  const std::size_t start = skip_json_space(tables, 0);
  if (start >= tables.size() || tables[start] != '{') return result;
  each_json_member(tables, start, [&](const std::string& name, std::string_view records) {
    // As in a parsed document, the last member of a name counts.
    result.tables_.erase(name);
    if (records.empty() || records.front() != '[') return;
    static const RecordList kNone;
    const RecordList* before = &kNone;
    for (const auto& view : previous) {
      if (view.name == name && view.records) before = view.records.get();
    }
    Table table;
    each_json_element(records, 0, [&](std::string_view text) {
      const Json record = Json::parse(text);
      std::string serialised = dump_json(record);
      const std::size_t at = table.ids.size();
      RecordText kept;
      if (at < before->size() && (*before)[at] && *(*before)[at] == serialised) {
        kept = (*before)[at];
      } else {
        serialised.shrink_to_fit();
        kept = std::make_shared<const std::string>(std::move(serialised));
      }
      result.push(table, id_of(record), std::move(kept), revision);
    });
    table.records->shrink_to_fit();
    table.ids.shrink_to_fit();
    table.revisions.shrink_to_fit();
    result.tables_[name] = std::move(table);
  });
  return result;
}

RecordList& PublishedTables::writable(Table& table) {
  // Only the lock holder hands out new references, so a count of one cannot rise meanwhile.
  if (table.records.use_count() > 1) table.records = std::make_shared<RecordList>(*table.records);
  return *table.records;
}

void PublishedTables::index(Table& table) {
  table.positions.clear();
  for (std::size_t i = 0; i < table.ids.size(); ++i) {
    if (!table.ids[i].empty()) table.positions.try_emplace(table.ids[i], i);
  }
}

void PublishedTables::push(Table& table, const std::string& id, RecordText text,
                           std::uint64_t revision) {
  writable(table).push_back(std::move(text));
  table.ids.push_back(id);
  table.revisions.push_back(revision);
  if (!id.empty()) table.positions.try_emplace(id, table.ids.size() - 1);
}

bool PublishedTables::has(std::string_view table) const {
  return tables_.find(table) != tables_.end();
}

std::size_t PublishedTables::size(std::string_view table) const {
  const auto it = tables_.find(table);
  return it == tables_.end() ? 0 : it->second.records->size();
}

std::optional<Json> PublishedTables::find(std::string_view table, std::string_view id) const {
  const auto it = tables_.find(table);
  if (it == tables_.end() || id.empty()) return std::nullopt;
  const auto found = it->second.positions.find(std::string(id));
  if (found == it->second.positions.end()) return std::nullopt;
  return Json::parse(*(*it->second.records)[found->second], nullptr, false);
}

std::optional<std::uint64_t> PublishedTables::revision_of(std::string_view table,
                                                          std::string_view id) const {
  const auto it = tables_.find(table);
  if (it == tables_.end() || id.empty()) return std::nullopt;
  const auto found = it->second.positions.find(std::string(id));
  if (found == it->second.positions.end()) return std::nullopt;
  return it->second.revisions[found->second];
}

void PublishedTables::ensure(const std::string& table) {
  tables_.try_emplace(table);
}

void PublishedTables::touch(std::string_view table, std::string_view id, std::uint64_t revision) {
  const auto it = tables_.find(table);
  if (it == tables_.end() || id.empty()) return;
  const auto found = it->second.positions.find(std::string(id));
  if (found != it->second.positions.end()) it->second.revisions[found->second] = revision;
}

void PublishedTables::upsert(const std::string& table_name, const std::string& id,
                             const Json& record, std::uint64_t revision) {
  Table& table = tables_[table_name];
  auto text = record_text(record);
  if (!id.empty()) {
    if (auto removed = removed_.find(table_name); removed != removed_.end()) {
      removed->second.erase(id);
    }
    const auto found = table.positions.find(id);
    if (found != table.positions.end()) {
      const std::size_t at = found->second;
      if (*(*table.records)[at] == *text) return;
      writable(table)[at] = std::move(text);
      table.revisions[at] = revision;
      return;
    }
  }
  push(table, id, std::move(text), revision);
}

void PublishedTables::remove(std::string_view table_name, std::string_view id,
                             std::uint64_t revision) {
  const auto it = tables_.find(table_name);
  if (it == tables_.end() || id.empty()) return;
  Table& table = it->second;
  if (table.positions.find(std::string(id)) == table.positions.end()) return;
  RecordList& records = writable(table);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < table.ids.size(); ++i) {
    if (table.ids[i] == id) continue;
    records[kept] = std::move(records[i]);
    table.ids[kept] = std::move(table.ids[i]);
    table.revisions[kept] = table.revisions[i];
    ++kept;
  }
  records.resize(kept);
  table.ids.resize(kept);
  table.revisions.resize(kept);
  index(table);
  removed_[std::string(table_name)][std::string(id)] = revision;
}

void PublishedTables::carry_revisions(const PublishedTables& previous, std::uint64_t revision) {
  removed_ = previous.removed_;
  for (auto& [name, table] : tables_) {
    for (auto& stamp : table.revisions) stamp = revision;
    const auto before = previous.tables_.find(name);
    if (before == previous.tables_.end()) continue;
    const Table& old = before->second;
    RecordList& records = *table.records;  // not handed out yet
    for (std::size_t i = 0; i < table.ids.size(); ++i) {
      if (table.ids[i].empty()) continue;
      const auto found = old.positions.find(table.ids[i]);
      if (found == old.positions.end()) continue;
      const RecordText& kept = (*old.records)[found->second];
      if (*kept != *records[i]) continue;
      records[i] = kept;
      table.revisions[i] = old.revisions[found->second];
    }
  }
  for (const auto& [name, old] : previous.tables_) {
    const auto now = tables_.find(name);
    for (const auto& id : old.ids) {
      if (id.empty()) continue;
      if (now != tables_.end() && now->second.positions.contains(id)) continue;
      removed_[name][id] = revision;
    }
  }
  for (auto& [name, ids] : removed_) {
    const auto now = tables_.find(name);
    if (now == tables_.end()) continue;
    std::erase_if(ids,
                  [&](const auto& entry) { return now->second.positions.contains(entry.first); });
  }
}

std::vector<TableView> PublishedTables::views() const {
  std::vector<TableView> out;
  out.reserve(tables_.size());
  for (const auto& [name, table] : tables_) out.push_back(TableView{name, table.records});
  return out;
}

std::vector<TableView> PublishedTables::changed_since(std::uint64_t revision) const {
  std::vector<TableView> out;
  for (const auto& [name, table] : tables_) {
    auto changed = std::make_shared<RecordList>();
    for (std::size_t i = 0; i < table.revisions.size(); ++i) {
      if (table.revisions[i] > revision) changed->push_back((*table.records)[i]);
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
    for (const auto& text : *table.records) records.push_back(Json::parse(*text));
    out[name] = std::move(records);
  }
  return out;
}

void append_tables(const std::vector<TableView>& tables,
                   std::vector<std::shared_ptr<const std::string>>& pieces,
                   std::string& open_text) {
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
        pieces.push_back(std::make_shared<const std::string>(std::move(open_text)));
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
