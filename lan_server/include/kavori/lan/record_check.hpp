// The check of a record a device sends: every field against its register, computed fields
// recomputed. The rules are not written here: the principal device derives them from its
// catalogue and hands them over with its snapshot (member `regles_enregistrements`), and applies
// the same algorithm itself (ui/core/record-check.ts).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kavori/lan/wifi_json.hpp"

namespace kavori {

// A computed field's formula: the product or the difference of two fields read as numbers, kept
// at or above `floor` when there is one.
struct FieldFormula {
  bool product = true;
  std::string first;
  std::string second;
  std::optional<double> floor;
};

struct FieldRule {
  std::string key;
  std::string label;
  std::string type;
  bool required = false;
  std::vector<std::string> options;
  std::optional<FieldFormula> formula;
};

struct RecordRules {
  std::set<std::string, std::less<>> members;  // identity and stamps, besides the fields
  std::size_t longest_text = 0;                // `texte`, in code points
  std::size_t longest_note = 0;                // `textarea`, in code points
  std::size_t largest_record = 0;              // bytes of the compact JSON text
  double largest_number = 0;
  std::map<std::string, std::vector<FieldRule>, std::less<>> tables;
};

// The rules as the principal device sends them, or nothing when they do not have their form.
std::optional<RecordRules> read_record_rules(const Json& value);

// The record to store (numbers read, computed fields recomputed), or the French reason it is
// refused, naming the field.
std::variant<Json, std::string> check_record(const RecordRules& rules, std::string_view table,
                                             const Json& record);

}  // namespace kavori
