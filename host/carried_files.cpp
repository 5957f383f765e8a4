#include "carried_files.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>

#include "carried_files_table.hpp"

namespace kavori {

std::optional<CarriedFile> find_carried_file(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const auto* begin = carried::kEntries;
  const auto* end = carried::kEntries + carried::kEntryCount;
  const auto* it = std::lower_bound(
      begin, end, path,
      [](const carried::Entry& e, std::string_view p) { return std::string_view(e.path) < p; });
  if (it == end || std::string_view(it->path) != path) return std::nullopt;

  CarriedFile file;
  file.media_type = it->media_type;
  file.bytes.resize(it->original_size);
  std::size_t decoded_size = it->original_size;
  const auto status = BrotliDecoderDecompress(
      it->compressed_size, reinterpret_cast<const std::uint8_t*>(it->compressed), &decoded_size,
      reinterpret_cast<std::uint8_t*>(file.bytes.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != it->original_size) {
    return std::nullopt;
  }
  return file;
}

std::vector<std::string> carried_file_paths() {
  std::vector<std::string> paths;
  paths.reserve(carried::kEntryCount);
  for (std::size_t i = 0; i < carried::kEntryCount; ++i)
    paths.emplace_back(carried::kEntries[i].path);
  return paths;
}

}  // namespace kavori
