/*
 * Brotli decoder for carried entries: it decodes into the buffer already sized by the caller and
 * succeeds only when the decoded length equals the recorded original size.
 */
#include <brotli/decode.h>

#include <cstdint>

#include "carried_files_table.hpp"

namespace kavori::carried {

bool decompress(const Entry& entry, std::string& out) {
  std::size_t decoded_size = out.size();
  const auto status = BrotliDecoderDecompress(
      entry.compressed_size, reinterpret_cast<const std::uint8_t*>(entry.compressed), &decoded_size,
      reinterpret_cast<std::uint8_t*>(out.data()));
  return status == BROTLI_DECODER_RESULT_SUCCESS && decoded_size == entry.original_size;
}

}  // namespace kavori::carried
