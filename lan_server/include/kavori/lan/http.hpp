// Reading one HTTP/1.1 request and writing one response, without any socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavori/common/media_types.hpp"
#include "kavori/common/text.hpp"
#include "kavori/lan/shared_text.hpp"

namespace kavori {

inline constexpr std::size_t kMaxHeaderBytes = 65535;
inline constexpr std::uint64_t kMaxBodyBytes = 4194304;  // 4 MiB
// Sign-in and join bodies hold a few short texts; anyone may send them, so they are kept small.
inline constexpr std::uint64_t kMaxUnauthenticatedBodyBytes = 16384;
inline constexpr std::size_t kMaxJsonDepth = 64;
// Bodies larger than this are sent gzip-compressed to a client that accepts it.
inline constexpr std::size_t kCompressAbove = 1024;

inline constexpr std::string_view kJsonType = "application/json; charset=utf-8";
inline constexpr std::string_view kTextType = "text/plain";
inline constexpr std::string_view kHtmlType = "text/html; charset=utf-8";

struct RequestHead {
  std::string method;
  std::string path;   // percent-decoded
  std::string query;  // as received
  std::string bearer_token;
  // The value of the `kavori_appareil` cookie: the proof a phone keeps of its last sign-in.
  std::string device_cookie;
  std::uint64_t content_length = 0;  // as announced, saturated at UINT64_MAX
  std::size_t body_offset = 0;       // first body byte in the buffer
  bool accepts_gzip = false;         // Accept-Encoding lists gzip with a weight above 0
};

// Whether an Accept-Encoding value lists `gzip` with a weight (q) above 0.
bool accepts_gzip(std::string_view accept_encoding);

// Position just past the blank line ending the header block, if the buffer holds it.
std::optional<std::size_t> find_header_end(std::string_view buffer);

// Parses the header block at the start of `buffer`; nothing when the request line lacks
// a method or a target, or when the block is not complete.
std::optional<RequestHead> parse_request_head(std::string_view buffer);

std::uint64_t parse_content_length(std::string_view value);

// Every value of the header `name` (any case) in the header block at the start of `buffer`,
// trimmed, in order; a caller that needs one value can tell a repeated header from a single one.
std::vector<std::string_view> header_values(std::string_view buffer, std::string_view name);

std::string_view reason_phrase(int status);

using Pieces = std::vector<SharedText>;

// A large body part that many answers send alike (the tables and tombstones of one revision):
// its pieces are gathered by the first answer that needs them, and its compressed form made for
// the first client that accepts gzip, each once, so that many devices reading one revision cost
// one copy between them. Safe to use from several connection threads at once.
class SharedBody {
 public:
  explicit SharedBody(std::function<void(Pieces&)> gather) : gather_(std::move(gather)) {}

  const Pieces& pieces();
  std::size_t size();

  struct Deflated {
    SharedText data;        // raw deflate data, its final block included
    std::uint32_t crc = 0;  // CRC-32 of the uncompressed bytes
  };
  // Nothing when zlib fails.
  std::optional<Deflated> deflated();

 private:
  std::once_flag gathered_;
  std::function<void(Pieces&)> gather_;
  Pieces pieces_;
  std::size_t size_ = 0;
  std::mutex deflate_mutex_;
  bool deflate_tried_ = false;
  std::optional<Deflated> deflated_;
};

// A response whose body is made of shared pieces, so that a large cached text can be sent
// to many clients without copying it while the state lock is held.
struct Response {
  int status = 200;
  std::string media_type{kTextType};
  Pieces body;
  // Sent after `body`: a part other answers share.
  std::shared_ptr<SharedBody> shared;
  bool gzip = false;  // the body is gzip-compressed
  // Header lines sent besides the usual ones, each ending with "\r\n" (a cookie).
  std::string extra_headers;

  // Gathers the shared part, if any; run once the state lock is released.
  void complete() const {
    if (shared) shared->pieces();
  }

  std::size_t body_size() const;
  std::string body_text() const;

  static Response text(int status, std::string_view media_type, std::string body);
};

// Replaces a body larger than `kCompressAbove` by its gzip form (zlib); smaller bodies stay. A
// shared part is compressed once for all the answers sharing it: this answer's own pieces are
// compressed in front of it, in the same gzip stream.
void compress_response(Response& response);

std::string response_head(int status, std::string_view media_type, std::size_t body_length,
                          bool gzip = false, std::string_view extra_headers = {});

// The cookie `name` of a Cookie header's value; empty when it holds none.
std::string cookie_value(std::string_view cookies, std::string_view name);
inline constexpr std::string_view kDeviceCookie = "kavori_appareil";

}  // namespace kavori
