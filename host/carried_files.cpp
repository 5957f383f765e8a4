#include "carried_files.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>

#include "carried_files_table.hpp"

namespace kavori {

namespace {

// Each file is decompressed once, on first use, and kept: the window and the LAN server ask for
// the same few files again and again.
struct Slot {
  std::once_flag once;
  std::shared_ptr<const std::string> bytes;  // null when the carried data is damaged
};

Slot& slot_for(std::size_t index) {
  static const auto slots = std::make_unique<Slot[]>(carried::kEntryCount);
  return slots[index];
}

std::shared_ptr<const std::string> decompress(const carried::Entry& entry) {
  auto bytes = std::make_shared<std::string>(entry.original_size, '\0');
  if (!carried::decompress(entry, *bytes)) return nullptr;
  return bytes;
}

}  // namespace

std::optional<CarriedFile> find_carried_file(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const auto* begin = carried::kEntries;
  const auto* end = carried::kEntries + carried::kEntryCount;
  const auto* it = std::lower_bound(
      begin, end, path,
      [](const carried::Entry& e, std::string_view p) { return std::string_view(e.path) < p; });
  if (it == end || std::string_view(it->path) != path) return std::nullopt;

  Slot& slot = slot_for(static_cast<std::size_t>(it - begin));
  std::call_once(slot.once, [&] { slot.bytes = decompress(*it); });
  if (!slot.bytes) return std::nullopt;
  return CarriedFile{*slot.bytes, it->media_type};
}

std::vector<std::string> carried_file_paths() {
  std::vector<std::string> paths;
  paths.reserve(carried::kEntryCount);
  for (std::size_t i = 0; i < carried::kEntryCount; ++i) {
    paths.emplace_back(carried::kEntries[i].path);
  }
  return paths;
}

}  // namespace kavori
