#include "kavori/lan/published_tables.hpp"

namespace kavori {

namespace {

std::string id_of(const Json& record) {
  if (!record.is_object()) return {};
  const auto it = record.find("id");
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const std::shared_ptr<const std::string>& comma() {
  static const auto text = std::make_shared<const std::string>(",");
  return text;
}

}  // namespace

PublishedTables PublishedTables::from_published(Json&& published) {
  PublishedTables result;
  if (!published.is_object()) return result;
  for (auto& [name, records] : published.items()) {
    if (!records.is_array()) continue;
    Table table;
    table.records->reserve(records.size());
    table.ids.reserve(records.size());
    for (auto& record : records) {
      table.ids.push_back(id_of(record));
      table.records->push_back(std::make_shared<const std::string>(dump_json(record)));
      record = nullptr;
    }
    records = nullptr;
    result.tables_[name] = std::move(table);
  }
  return result;
}

RecordList& PublishedTables::writable(Table& table) {
  // Only the lock holder hands out new references, so a count of one cannot rise meanwhile.
  if (table.records.use_count() > 1) table.records = std::make_shared<RecordList>(*table.records);
  return *table.records;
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
  const auto& ids = it->second.ids;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] == id) return Json::parse(*(*it->second.records)[i], nullptr, false);
  }
  return std::nullopt;
}

void PublishedTables::ensure(const std::string& table) {
  tables_.try_emplace(table);
}

void PublishedTables::upsert(const std::string& table_name, const std::string& id,
                             const Json& record) {
  Table& table = tables_[table_name];
  auto text = std::make_shared<const std::string>(dump_json(record));
  for (std::size_t i = 0; i < table.ids.size(); ++i) {
    if (!id.empty() && table.ids[i] == id) {
      writable(table)[i] = std::move(text);
      return;
    }
  }
  writable(table).push_back(std::move(text));
  table.ids.push_back(id);
}

void PublishedTables::remove(std::string_view table_name, std::string_view id) {
  const auto it = tables_.find(table_name);
  if (it == tables_.end() || id.empty()) return;
  Table& table = it->second;
  bool present = false;
  for (const auto& known : table.ids) present = present || known == id;
  if (!present) return;
  RecordList& records = writable(table);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < table.ids.size(); ++i) {
    if (table.ids[i] == id) continue;
    records[kept] = std::move(records[i]);
    table.ids[kept] = std::move(table.ids[i]);
    ++kept;
  }
  records.resize(kept);
  table.ids.resize(kept);
}

std::vector<TableView> PublishedTables::views() const {
  std::vector<TableView> out;
  out.reserve(tables_.size());
  for (const auto& [name, table] : tables_) out.push_back(TableView{name, table.records});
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
