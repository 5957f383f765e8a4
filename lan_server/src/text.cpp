#include "kavori/lan/text.hpp"

#include <openssl/evp.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <stdexcept>

namespace kavori {

bool secrets_equal(std::string_view stored, std::string_view given) {
  if (stored.empty() || stored.size() != given.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    diff |= static_cast<unsigned char>(stored[i] ^ given[i]);
  }
  return diff == 0;
}

std::string sha256_hex(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 indisponible");
  }
  return to_lower_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

std::string new_session_token() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("source aléatoire indisponible");
    }
    filled += static_cast<std::size_t>(got);
  }
  return to_lower_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string iso_utc_ms(std::int64_t epoch_ms) {
  if (epoch_ms < 0) epoch_ms = 0;
  const std::time_t seconds = static_cast<std::time_t>(epoch_ms / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(epoch_ms % 1000));
  return buffer;
}

}  // namespace kavori
