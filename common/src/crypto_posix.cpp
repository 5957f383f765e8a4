/*
 * Random bytes from the kernel's getrandom call and SHA-256 through OpenSSL's EVP interface.
 */
#include <openssl/evp.h>
#include <sys/random.h>

#include <array>
#include <cerrno>

#include "kavori/common/crypto.hpp"

namespace kavori {

std::optional<std::string> random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    // getrandom may return fewer bytes than asked, so the loop fills the rest; a signal
    // interruption is retried, and any other error gives nothing.
    const ssize_t got = ::getrandom(bytes.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

std::optional<std::string> sha256_digest(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    return std::nullopt;
  }
  // length is the size EVP_Digest reports, 32 for SHA-256.
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

}  // namespace kavori
