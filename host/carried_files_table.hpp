#pragma once

#include <cstddef>
#include <string>

namespace kavori::carried {

// One entry of the table generated at build time from the built UI: compressed bytes (brotli; zlib
// in the Windows build).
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

// Fills `out`, already of the original size, with the entry's bytes; false when the carried data
// is damaged. Defined by the decoder the build chose (carried_files_brotli.cpp or
// carried_files_zlib.cpp).
bool decompress(const Entry& entry, std::string& out);

}  // namespace kavori::carried
