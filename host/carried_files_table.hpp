#pragma once

#include <cstddef>

namespace kavori::carried {

// One entry of the table generated at build time from the built UI: brotli-compressed bytes.
struct Entry {
  const char* path;
  const char* media_type;
  const char* compressed;
  std::size_t compressed_size;
  std::size_t original_size;
};

// Sorted by path (byte order).
extern const Entry kEntries[];
extern const std::size_t kEntryCount;

}  // namespace kavori::carried
