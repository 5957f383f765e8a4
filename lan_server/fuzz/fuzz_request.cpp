// Request reading and routing: arbitrary bytes as they would arrive on a connection.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "kavori/lan/http.hpp"
#include "kavori/lan/server.hpp"
#include "kavori/lan/text.hpp"

using namespace kavori;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The runtime is built once and kept for the whole fuzzing run, so its state can carry over from
  // one input to the next.
  static WifiRuntime* runtime = [] {
    auto* r = new WifiRuntime(fuzzing::fixed_environment());
    apply_snapshot(r->state, fuzzing::fuzz_snapshot());
    return r;
  }();
  static const StaticFileSource files{
      [](std::string_view path) -> std::optional<StaticFile> {
        if (path == "index.html") return StaticFile{"<head></head><head></head>", "text/html"};
        if (path == "a.js") return StaticFile{"x", "application/javascript"};
        if (path == "big.js") return StaticFile{std::string(3000, 'k'), "application/javascript"};
        return std::nullopt;
      },
      std::nullopt};

  // Raw bytes also go through the decoding and nesting helpers, which must not crash on any input.
  const std::string_view buffer(reinterpret_cast<const char*>(data), size);
  (void)percent_decode(buffer);
  (void)json_nesting_depth(buffer);
  const auto head = parse_request_head(buffer);
  if (!head) return 0;
  std::string_view body = buffer.substr(head->body_offset);
  // The body is cut to the announced Content-Length; the bytes after it are ignored.
  if (head->content_length < body.size()) body = body.substr(0, head->content_length);
  Response response = route_request(*runtime, files, *head, body, "127.0.0.1");
  const std::size_t plain_size = response.body_size();
  if (head->accepts_gzip) compress_response(response);
  // The response must be gzipped exactly when the client accepts gzip and the uncompressed body is
  // larger than kCompressAbove.
  if (response.gzip != (head->accepts_gzip && plain_size > kCompressAbove)) __builtin_trap();
  const std::string text =
      response_head(response.status, response.media_type, response.body_size(), response.gzip);
  // The head must end with the blank line that separates it from the body.
  if (text.find("\r\n\r\n") == std::string::npos) __builtin_trap();
  // The reported body size must match the body text actually sent.
  if (response.body_size() != response.body_text().size()) __builtin_trap();
  return 0;
}
