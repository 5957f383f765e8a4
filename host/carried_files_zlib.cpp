/*
 * zlib decoder for carried entries: it inflates into the buffer already sized by the caller and
 * succeeds only when the inflated length equals the recorded original size.
 */
#include <zlib.h>

#include "carried_files_table.hpp"

namespace kavori::carried {

bool decompress(const Entry& entry, std::string& out) {
  uLongf decoded_size = static_cast<uLongf>(out.size());
  const int status = uncompress(reinterpret_cast<Bytef*>(out.data()), &decoded_size,
                                reinterpret_cast<const Bytef*>(entry.compressed),
                                static_cast<uLong>(entry.compressed_size));
  return status == Z_OK && decoded_size == entry.original_size;
}

}  // namespace kavori::carried
