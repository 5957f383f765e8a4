// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <limits>
#include <memory>

#include "kavori/common/crypto.hpp"

namespace kavori {

namespace {

bool succeeded(NTSTATUS status) {
  // An NTSTATUS is a success or information code when it is non-negative, and an error when it is
  // negative.
  return status >= 0;
}

// The algorithm provider is opened once for the process: opening it costs far more than hashing
// a session token, and one provider handle may serve every thread at once.
BCRYPT_ALG_HANDLE sha256_provider() {
  // A function-local static is initialised once even when threads race; a failed open stays null
  // for the whole process, and every hash then fails.
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!succeeded(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      return BCRYPT_ALG_HANDLE{nullptr};
    }
    return handle;
  }();
  return provider;
}

struct HashCloser {
  // Lets unique_ptr destroy the hash object on every return path of sha256_digest.
  void operator()(void* hash) const { BCryptDestroyHash(hash); }
};

}  // namespace

std::optional<std::string> random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    // The BCrypt calls take a ULONG length, so larger requests are split into chunks of at most
    // ULONG's maximum.
    const auto chunk = static_cast<ULONG>(
        std::min<std::size_t>(count - filled, std::numeric_limits<ULONG>::max()));
    // A null algorithm handle with BCRYPT_USE_SYSTEM_PREFERRED_RNG asks for the system's default
    // random generator.
    if (!succeeded(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data() + filled), chunk,
                                   BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return std::nullopt;
    }
    filled += chunk;
  }
  return bytes;
}

std::optional<std::string> sha256_digest(std::string_view data) {
  const BCRYPT_ALG_HANDLE provider = sha256_provider();
  if (provider == nullptr) return std::nullopt;
  BCRYPT_HASH_HANDLE raw = nullptr;
  if (!succeeded(BCryptCreateHash(provider, &raw, nullptr, 0, nullptr, 0, 0))) return std::nullopt;
  const std::unique_ptr<void, HashCloser> hash(raw);
  while (!data.empty()) {
    const auto chunk =
        static_cast<ULONG>(std::min<std::size_t>(data.size(), std::numeric_limits<ULONG>::max()));
    // The const_cast only matches the parameter type of the call.
    if (!succeeded(BCryptHashData(raw, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                  chunk, 0))) {
      return std::nullopt;
    }
    data.remove_prefix(chunk);
  }
  // SHA-256 always yields 32 bytes, the exact size BCryptFinishHash must be given.
  std::string digest(32, '\0');
  if (!succeeded(BCryptFinishHash(raw, reinterpret_cast<PUCHAR>(digest.data()),
                                  static_cast<ULONG>(digest.size()), 0))) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace kavori
