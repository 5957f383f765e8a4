/*
 * Reads a JSON description of registers (member keys, per-table field rules, size limits) into
 * `RecordRules`, then checks a submitted record against those rules. `read_record_rules` builds
 * the rules once. `check_record` takes a table name and a record and refuses, in order, an unknown
 * table, a non-object record, a missing id, keys that are neither members nor fields, and an
 * oversized serialisation. It then checks every non-computed field, writing normalised values into
 * a copy, and only afterwards fills `calcule` fields from their formulas over that copy. Each
 * result is either the JSON to store or a French refusal message.
 */
#include "kavori/lan/record_check.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kavori {

namespace {

// Whole numbers up to this bound are written back as integers by `number_value`, and larger ones
// stay doubles.
constexpr double kMaxSafeInteger = 9'007'199'254'740'991.0;  // 2^53 - 1

std::optional<std::string> text_of(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<double> positive_number(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  // Zero, negative, infinite and NaN limits all make the whole rule set unreadable.
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

std::optional<FieldFormula> read_formula(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto operation = text_of(value, "operation");
  const auto fields = value.find("champs");
  // Only these two operations are accepted; any other refuses the formula, and with it the field
  // and the whole rule set.
  if (!operation || (*operation != "produit" && *operation != "difference")) return std::nullopt;
  if (fields == value.end() || !fields->is_array() || fields->size() != 2 ||
      !(*fields)[0].is_string() || !(*fields)[1].is_string()) {
    return std::nullopt;
  }
  FieldFormula formula;
  // `product` false means the difference, first minus second.
  formula.product = *operation == "produit";
  formula.first = (*fields)[0].get<std::string>();
  formula.second = (*fields)[1].get<std::string>();
  // `plancher` is optional, but when present it must be a number: a wrong type refuses the formula
  // rather than being ignored.
  if (const auto floor = value.find("plancher"); floor != value.end()) {
    if (!floor->is_number()) return std::nullopt;
    formula.floor = floor->get<double>();
  }
  return formula;
}

std::optional<FieldRule> read_field(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  FieldRule field;
  auto key = text_of(value, "cle");
  auto label = text_of(value, "libelle");
  auto type = text_of(value, "type");
  // The label may be empty, but the key may not.
  if (!key || !label || !type || key->empty()) return std::nullopt;
  field.key = std::move(*key);
  field.label = std::move(*label);
  field.type = std::move(*type);
  if (const auto required = value.find("obligatoire"); required != value.end()) {
    // A present but non-boolean `obligatoire` counts as not required instead of being refused.
    field.required = required->is_boolean() && required->get<bool>();
  }
  if (const auto options = value.find("options"); options != value.end()) {
    if (!options->is_array()) return std::nullopt;
    for (const auto& option : *options) {
      if (!option.is_string()) return std::nullopt;
      field.options.push_back(option.get<std::string>());
    }
  }
  if (const auto formula = value.find("formule"); formula != value.end()) {
    field.formula = read_formula(*formula);
    if (!field.formula) return std::nullopt;
  }
  // With this check, every `calcule` field that passes holds a formula.
  if (field.type == "calcule" && !field.formula) return std::nullopt;
  return field;
}

// The blanks a value made only of counts as empty (those of the page's check).
bool is_blank_text(std::string_view text) {
  // These multi-byte blanks are matched as whole byte sequences at the current position.
  static constexpr std::string_view kWide[] = {"\xC2\xA0", "\xE2\x80\xAF", "\xE2\x80\x87",
                                               "\xEF\xBB\xBF"};
  // An empty text counts as blank: the loop never runs. For " \ta" the loop skips two bytes, then
  // returns false at 'a'.
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++at;
      continue;
    }
    bool wide = false;
    for (const auto blank : kWide) {
      if (text.substr(at, blank.size()) == blank) {
        at += blank.size();
        wide = true;
        break;
      }
    }
    if (!wide) return false;
  }
  return true;
}

bool is_blank(const Json* value) {
  // An absent member or JSON null counts as blank; numbers and booleans never do, even 0 or false.
  return value == nullptr || value->is_null() ||
         (value->is_string() && is_blank_text(value->get_ref<const std::string&>()));
}

// Only ASCII whitespace is trimmed here, not the wide blanks of `is_blank_text`.
std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" (two bytes)
    // counts as one.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool all_digits(std::string_view text) {
  // Empty text is refused, so `is_plain_number` rejects "", "-", "1.", ".5" and "-.".
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A plain decimal text: an optional minus, digits, and optionally a dot and digits.
bool is_plain_number(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  const auto dot = text.find('.');
  // Trace: "-12.50" loses its minus, the dot is at 2, and "12" and "50" are all digits, so it
  // passes. Exponents, a plus sign and spaces never pass.
  if (dot == std::string_view::npos) return all_digits(text);
  return all_digits(text.substr(0, dot)) && all_digits(text.substr(dot + 1));
}

std::optional<double> read_number(const Json& value) {
  if (value.is_number()) {
    const double n = value.get<double>();
    return std::isfinite(n) ? std::optional<double>(n) : std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (!is_plain_number(text)) return std::nullopt;
  double n = 0;
  // The text is already plain decimal. A value too large for a double, such as 400 digits, gives
  // an error and is refused.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(n)) {
    return std::nullopt;
  }
  return n;
}

// A number as the page writes it: whole numbers without a fraction part.
Json number_value(double n) {
  // Returning integer 0 here also turns -0.0 into 0.
  if (n == 0) return 0;
  // For example, 3.0 becomes the integer 3, while 2.5 and 1e20 stay doubles.
  if (std::trunc(n) == n && std::fabs(n) <= kMaxSafeInteger) return static_cast<std::int64_t>(n);
  return n;
}

// The value read as a number the way the page's formulas read it: texts by their digits, empty
// or unreadable values as 0.
double formula_number(const Json* value) {
  // More lenient than `read_number`: surrounding spaces are trimmed, exponent forms parse,
  // booleans read as 1 or 0, and anything unreadable reads as 0.
  if (value == nullptr) return 0;
  if (value->is_number()) {
    const double n = value->get<double>();
    return std::isfinite(n) ? n : 0;
  }
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  if (!value->is_string()) return 0;
  const std::string_view text = trimmed(value->get_ref<const std::string&>());
  if (text.empty()) return 0;
  double n = 0;
  // "1e3" gives 1000; "12abc" stops early and "abc" fails, so both give 0.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  return error == std::errc() && end == text.data() + text.size() && std::isfinite(n) ? n : 0;
}

const Json* member(const Json& record, const std::string& key) {
  const auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

// Days of a month of the proleptic Gregorian calendar.
int days_in_month(int year, int month) {
  // `month` must be 1 to 12; `date_refusal` checks this before calling.
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // For example, 1900 is not a leap year and 2000 is.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

int digits_value(std::string_view digits) {
  int value = 0;
  // Callers pass at most four checked digits, so the int cannot overflow.
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// The reason a text is not a date JJ/MM/AAAA of the calendar, or nothing when it is one.
std::optional<std::string> date_refusal(std::string_view text) {
  const std::string_view date = trimmed(text);
  // The shape is exactly two digits, slash, two digits, slash, four digits after trimming, so
  // "1/2/2026" is refused.
  const bool shaped = date.size() == 10 && date[2] == '/' && date[5] == '/' &&
                      all_digits(date.substr(0, 2)) && all_digits(date.substr(3, 2)) &&
                      all_digits(date.substr(6, 4));
  if (!shaped) return "Format attendu : JJ/MM/AAAA (ex. 20/11/2026).";
  const int day = digits_value(date.substr(0, 2));
  const int month = digits_value(date.substr(3, 2));
  const int year = digits_value(date.substr(6, 4));
  if (month < 1 || month > 12) return "Le mois doit être compris entre 01 et 12.";
  if (year < 1900 || year > 2100) return "L'année doit être comprise entre 1900 et 2100.";
  // For example, 29/02/2100 is refused because 2100 is not a leap year.
  if (day < 1 || day > days_in_month(year, month)) {
    return "La date " + std::string(date) + " n'existe pas dans le calendrier.";
  }
  return std::nullopt;
}

// The value to store for `field`, or the reason it is refused.
std::variant<Json, std::string> check_value(const RecordRules& rules, const FieldRule& field,
                                            const Json& value) {
  const std::string& type = field.type;
  if (type == "texte" || type == "textarea") {
    if (!value.is_string()) return std::string("texte attendu.");
    // `texte` uses `longest_text` and `textarea` uses `longest_note`, both counted in code points.
    const std::size_t longest = type == "texte" ? rules.longest_text : rules.longest_note;
    if (code_points(value.get_ref<const std::string&>()) > longest) {
      return "texte trop long (" + std::to_string(longest) + " caractères au plus).";
    }
    // The text is stored as sent, surrounding spaces included.
    return value;
  }
  if (type == "date") {
    if (!value.is_string()) return std::string("date attendue (JJ/MM/AAAA).");
    if (auto refusal = date_refusal(value.get_ref<const std::string&>())) return *refusal;
    return value;
  }
  if (type == "select" || type == "statut") {
    // The match is exact and case-sensitive; with no options, every non-blank value is refused.
    if (!value.is_string() ||
        std::find(field.options.begin(), field.options.end(),
                  value.get_ref<const std::string&>()) == field.options.end()) {
      return std::string("valeur hors de la liste proposée.");
    }
    return value;
  }
  if (type == "entier" || type == "montant" || type == "decimal") {
    const auto n = read_number(value);
    if (!n) return std::string("nombre attendu.");
    if (std::fabs(*n) > rules.largest_number) {
      return std::string("nombre trop grand (1 000 000 000 000 000 au plus).");
    }
    // `entier` and `montant` must be whole and at least 0, while `decimal` takes any sign. "4.0"
    // passes and is stored as 4; "-3" is refused.
    if (type != "decimal" && (std::trunc(*n) != *n || *n < 0)) {
      return std::string("nombre entier positif ou nul attendu.");
    }
    return number_value(*n);
  }
  // Other types, unknown ones included, are stored unchanged.
  return value;
}

bool is_shown_key(std::string_view key) {
  // Only short keys made of these characters are echoed back in the refusal message.
  return !key.empty() && key.size() <= 64 && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

}  // namespace

std::optional<RecordRules> read_record_rules(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  RecordRules rules;
  const auto members = value.find("membres");
  const auto tables = value.find("tables");
  if (members == value.end() || !members->is_array() || tables == value.end() ||
      !tables->is_object()) {
    return std::nullopt;
  }
  for (const auto& name : *members) {
    if (!name.is_string()) return std::nullopt;
    rules.members.insert(name.get<std::string>());
  }
  const auto text = positive_number(value, "longueurTexte");
  const auto note = positive_number(value, "longueurNote");
  const auto record = positive_number(value, "tailleFiche");
  const auto number = positive_number(value, "nombreMax");
  if (!text || !note || !record || !number) return std::nullopt;
  // The casts drop any fraction, so a limit of 80.9 becomes 80.
  rules.longest_text = static_cast<std::size_t>(*text);
  rules.longest_note = static_cast<std::size_t>(*note);
  rules.largest_record = static_cast<std::size_t>(*record);
  rules.largest_number = *number;
  // One bad field refuses the whole rule set; a table with an empty field list is accepted.
  for (const auto& [table, fields] : tables->items()) {
    if (!fields.is_array()) return std::nullopt;
    std::vector<FieldRule>& list = rules.tables[table];
    for (const auto& field : fields) {
      auto rule = read_field(field);
      if (!rule) return std::nullopt;
      list.push_back(std::move(*rule));
    }
  }
  return rules;
}

std::variant<Json, std::string> check_record(const RecordRules& rules, std::string_view table,
                                             const Json& record) {
  const auto register_fields = rules.tables.find(table);
  if (register_fields == rules.tables.end()) {
    return "Table inconnue : « " + std::string(table) + " ».";
  }
  const std::vector<FieldRule>& fields = register_fields->second;
  if (!record.is_object()) return std::string("Enregistrement manquant.");
  const Json* id = member(record, "id");
  if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty()) {
    return std::string("Identifiant d'enregistrement manquant.");
  }
  for (const auto& item : record.items()) {
    // A named copy: clang does not let a lambda capture a structured binding.
    const std::string& key = item.key();
    // Member keys are accepted without any check of their values.
    if (rules.members.contains(key)) continue;
    if (std::any_of(fields.begin(), fields.end(),
                    [&](const FieldRule& field) { return field.key == key; })) {
      continue;
    }
    return is_shown_key(key) ? "Champ inconnu « " + key + " » pour ce registre."
                             : std::string("Champ inconnu pour ce registre.");
  }
  // The size is measured on the compact dump of the incoming record, before normalisation; the
  // message rounds the limit down to whole KiB.
  if (record.dump().size() > rules.largest_record) {
    return "Fiche trop volumineuse (" + std::to_string(rules.largest_record / 1024) +
           " Kio au plus).";
  }

  // Absent or blank fields are left exactly as the record holds them, since they are skipped
  // below.
  Json result = record;
  for (const auto& field : fields) {
    // Computed fields are skipped here, so any value sent for them is overwritten in the second
    // pass.
    if (field.type == "calcule") continue;
    const Json* value = member(record, field.key);
    if (is_blank(value)) {
      if (field.required) return "Champ « " + field.label + " » : valeur obligatoire.";
      continue;
    }
    auto checked = check_value(rules, field, *value);
    // The first failing field in rule order decides the message.
    if (auto* reason = std::get_if<std::string>(&checked)) {
      return "Champ « " + field.label + " » : " + *reason;
    }
    result[field.key] = std::move(std::get<Json>(checked));
  }
  for (const auto& field : fields) {
    if (field.type != "calcule" || !field.formula) continue;
    const FieldFormula& formula = *field.formula;
    // Operands come from the normalised copy, so quantity "3" and price "2.5" give 7.5. A missing
    // operand reads as 0. A computed field listed earlier can feed a later one.
    const double a = formula_number(member(result, formula.first));
    const double b = formula_number(member(result, formula.second));
    double value = formula.product ? a * b : a - b;
    // For example, a difference of 2 and 5 with floor 0 yields max(0, -3) = 0, stored as the
    // integer 0.
    if (formula.floor) value = std::max(*formula.floor, value);
    result[field.key] = number_value(value);
  }
  return result;
}

}  // namespace kavori
