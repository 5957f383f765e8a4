/*
 * Parses the head of an HTTP/1.1 request from a raw buffer and writes response heads and gzip
 * bodies. A Response holds its own body pieces and may also hold a SharedBody. A SharedBody
 * gathers its pieces once, on first use. It also deflates them once under a mutex and keeps the
 * result for every later response. compress_response deflates the response's own pieces with a
 * sync flush and appends the shared body's cached final deflate stream. It then joins the two CRCs
 * with crc32_combine, so the shared bytes are neither compressed nor hashed again. Own pieces
 * always come before the shared ones, both in the wire body and in body_text.
 */
#include "kavori/lan/http.hpp"

#include <zlib.h>

#include <limits>

#include "kavori/lan/text.hpp"

namespace kavori {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

}  // namespace

// Returns the offset just past the blank line, which is where the body starts; nullopt means the
// head is not complete yet. For "GET / HTTP/1.1\r\n\r\n" the match is at 14, so the result is 18.
std::optional<std::size_t> find_header_end(std::string_view buffer) {
  const std::size_t at = buffer.find("\r\n\r\n");
  if (at == std::string_view::npos) return std::nullopt;
  return at + 4;
}

// Any non-digit gives 0, so "", "-5" and "12a" all read as 0; only one leading '+' is allowed.
std::uint64_t parse_content_length(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return 0;
  std::uint64_t result = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : value) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Saturates rather than wraps: result*10+digit would pass kMax exactly when result >
    // (kMax-digit)/10. Once kMax is reached, each later digit keeps it there.
    result = result > (kMax - digit) / 10 ? kMax : result * 10 + digit;
  }
  return result;
}

std::optional<RequestHead> parse_request_head(std::string_view buffer) {
  const auto end = find_header_end(buffer);
  if (!end) return std::nullopt;
  RequestHead head;
  head.body_offset = *end;
  // The header block without its closing "\r\n\r\n".
  const std::string_view block = buffer.substr(0, *end - 4);

  const std::size_t first_eol = block.find("\r\n");
  std::string_view request_line = block.substr(0, first_eol);
  std::vector<std::string_view> words;
  std::size_t i = 0;
  // Only the method and target are collected; the protocol version and any further words are
  // ignored.
  while (i < request_line.size() && words.size() < 2) {
    while (i < request_line.size() && is_space(request_line[i])) ++i;
    const std::size_t start = i;
    while (i < request_line.size() && !is_space(request_line[i])) ++i;
    if (i > start) words.push_back(request_line.substr(start, i - start));
  }
  if (words.size() < 2) return std::nullopt;
  head.method = std::string(words[0]);
  const std::string_view target = words[1];
  const std::size_t question = target.find('?');
  // The path goes through percent_decode, but the query is kept exactly as sent.
  head.path = percent_decode(target.substr(0, question));
  if (question != std::string_view::npos) head.query = std::string(target.substr(question + 1));

  // With no CRLF in the block there is only a request line and no header lines.
  std::size_t pos = first_eol == std::string_view::npos ? block.size() : first_eol + 2;
  while (pos < block.size()) {
    std::size_t eol = block.find("\r\n", pos);
    if (eol == std::string_view::npos) eol = block.size();
    const std::string_view line = block.substr(pos, eol - pos);
    // After the last line, pos can be block.size()+2, which ends the loop.
    pos = eol + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = ascii_lower(trim(line.substr(0, colon)));
    const std::string_view value = trim(line.substr(colon + 1));
    // Names are compared in lower case. A repeated authorization or content-length header
    // overwrites the earlier one. A cookie header only overwrites when it carries the device
    // cookie, and repeated accept-encoding headers are OR-ed together.
    if (name == "authorization") {
      if (value.size() > 6 &&
          (value.substr(0, 7) == "Bearer " || value.substr(0, 7) == "bearer ")) {
        head.bearer_token = std::string(trim(value.substr(7)));
      }
    } else if (name == "content-length") {
      head.content_length = parse_content_length(value);
    } else if (name == "cookie") {
      const std::string found = cookie_value(value, kDeviceCookie);
      if (!found.empty()) head.device_cookie = found;
    } else if (name == "accept-encoding") {
      head.accepts_gzip = head.accepts_gzip || accepts_gzip(value);
    }
  }
  return head;
}

// Returns every value of the named header, matched case-insensitively. The views point into
// `buffer`, so the buffer must outlive them.
std::vector<std::string_view> header_values(std::string_view buffer, std::string_view name) {
  std::vector<std::string_view> values;
  const auto end = find_header_end(buffer);
  if (!end) return values;
  const std::string_view block = buffer.substr(0, *end - 4);
  const std::string wanted = ascii_lower(name);
  // Starts at the end of the request line so that the request line is never read as a header.
  std::size_t pos = block.find("\r\n");
  while (pos != std::string_view::npos && pos < block.size()) {
    pos += 2;
    std::size_t eol = block.find("\r\n", pos);
    const std::string_view line =
        block.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    // An npos end of line ends the loop after this last line.
    pos = eol;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (ascii_lower(trim(line.substr(0, colon))) == wanted) {
      values.push_back(trim(line.substr(colon + 1)));
    }
  }
  return values;
}

namespace {

// The text before the first `separator`, removed from `text` with the separator.
std::string_view next_part(std::string_view& text, char separator) {
  const std::size_t at = text.find(separator);
  const std::string_view part = text.substr(0, at);
  text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
  return part;
}

// A weight ("q=0.5") is zero when it reads as 0, 0., 0.0, 0.00 or 0.000.
bool zero_weight(std::string_view value) {
  if (value.empty() || value.front() != '0') return false;
  value.remove_prefix(1);
  if (value.empty()) return true;
  if (value.front() != '.') return false;
  value.remove_prefix(1);
  return value.find_first_not_of('0') == std::string_view::npos;
}

}  // namespace

// Each comma-separated coding is compared with "gzip" case-insensitively, and "*" is not taken as
// gzip. Of its q parameters the last one decides. For example, "gzip;q=0, gzip" is true, while
// "deflate, gzip;q=0" is false.
bool accepts_gzip(std::string_view accept_encoding) {
  while (!accept_encoding.empty()) {
    std::string_view item = next_part(accept_encoding, ',');
    if (ascii_lower(trim(next_part(item, ';'))) != "gzip") continue;
    bool refused = false;
    while (!item.empty()) {
      const std::string_view parameter = trim(next_part(item, ';'));
      if (parameter.size() >= 2 && (parameter[0] == 'q' || parameter[0] == 'Q') &&
          parameter[1] == '=') {
        refused = zero_weight(trim(parameter.substr(2)));
      }
    }
    if (!refused) return true;
  }
  return false;
}

// Statuses not listed, 500 among them, get "Internal Server Error".
std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 503:
      return "Service Unavailable";
    default:
      return "Internal Server Error";
  }
}

std::size_t Response::body_size() const {
  std::size_t total = 0;
  // Null pieces count as zero. Reading shared->size() gathers the shared pieces if that has not
  // happened yet.
  for (const auto& piece : body) total += piece ? piece->size() : 0;
  return total + (shared ? shared->size() : 0);
}

std::string Response::body_text() const {
  std::string out;
  out.reserve(body_size());
  for (const auto& piece : body) {
    if (piece) out += *piece;
  }
  if (shared) {
    for (const auto& piece : shared->pieces()) {
      if (piece) out += *piece;
    }
  }
  return out;
}

Response Response::text(int status, std::string_view media_type, std::string body) {
  Response response;
  response.status = status;
  response.media_type = std::string(media_type);
  // An empty body adds no piece, so body_size() is 0.
  if (!body.empty()) response.body.emplace_back(body);
  return response;
}

namespace {

// Deflates `pieces` without any header into `out` and adds their bytes to `crc`. `last` ends
// the stream with its final block; otherwise the data stops on a byte boundary after a sync
// flush, so that more deflate data may follow it in the same stream. False when zlib fails.
bool raw_deflate(const Pieces& pieces, bool last, std::string& out, uLong& crc) {
  z_stream stream{};
  // windowBits -15 selects raw deflate with no zlib wrapper; compress_response writes the gzip
  // header and trailer itself.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return false;
  }
  constexpr std::size_t kChunk = 65536;
  // Gives deflate 64 KiB of output space at a time. It loops while the space was filled, since
  // more output may be pending, or, when finishing, until deflate reports Z_STREAM_END.
  const auto pump = [&](int flush) {
    int status = Z_OK;
    do {
      const std::size_t used = out.size();
      out.resize(used + kChunk);
      stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
      stream.avail_out = kChunk;
      status = deflate(&stream, flush);
      out.resize(used + kChunk - stream.avail_out);
    } while (stream.avail_out == 0 || (flush == Z_FINISH && status == Z_OK));
    // Z_BUF_ERROR only means deflate could make no progress, which zlib does not treat as fatal.
    return status == Z_BUF_ERROR ? Z_OK : status;
  };
  int status = Z_OK;
  for (const auto& piece : pieces) {
    if (!piece || piece->empty()) continue;
    std::size_t offset = 0;
    while (offset < piece->size() && status == Z_OK) {
      // avail_in is 32 bits: very large pieces go in slices.
      const std::size_t slice = std::min<std::size_t>(piece->size() - offset, 1u << 30);
      const auto* bytes = reinterpret_cast<const Bytef*>(piece->data() + offset);
      stream.next_in = const_cast<Bytef*>(bytes);
      stream.avail_in = static_cast<uInt>(slice);
      // The CRC covers the uncompressed bytes, as the gzip trailer requires.
      crc = crc32(crc, bytes, static_cast<uInt>(slice));
      status = pump(Z_NO_FLUSH);
      offset += slice;
    }
  }
  if (status == Z_OK) status = pump(last ? Z_FINISH : Z_SYNC_FLUSH);
  // The stream is released on success and on failure alike.
  deflateEnd(&stream);
  return status == (last ? Z_STREAM_END : Z_OK);
}

void append_little_endian(std::string& out, std::uint32_t value) {
  // The gzip trailer stores its CRC and length least significant byte first.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

const Pieces& SharedBody::pieces() {
  // call_once runs gather_ for only one caller. Concurrent callers wait, then see the finished
  // pieces_ and size_.
  std::call_once(gathered_, [this] {
    gather_(pieces_);
    pieces_.shrink_to_fit();
    gather_ = nullptr;  // what it held is in the pieces now
    // size_ is set here, so size() needs no lock of its own.
    for (const auto& piece : pieces_) size_ += piece ? piece->size() : 0;
  });
  return pieces_;
}

std::size_t SharedBody::size() {
  pieces();
  return size_;
}

std::optional<SharedBody::Deflated> SharedBody::deflated() {
  const Pieces& all = pieces();
  // Clients asking meanwhile wait for this one compression instead of each making their own.
  std::lock_guard lock(deflate_mutex_);
  // A failed compression is not retried: deflated_ stays empty and every caller gets nullopt.
  if (!deflate_tried_) {
    deflate_tried_ = true;
    std::string out;
    // The reservation guesses one eighth of the input plus 64 bytes; the string grows past it if
    // needed.
    out.reserve(size_ / 8 + 64);
    uLong crc = crc32(0, nullptr, 0);
    if (raw_deflate(all, true, out, crc)) {
      // Kept as long as the revision is read: a shared text of exactly its size.
      deflated_ = Deflated{SharedText(out), static_cast<std::uint32_t>(crc)};
    }
  }
  return deflated_;
}

void compress_response(Response& response) {
  // The gzip check keeps a response from being compressed twice.
  if (response.gzip || response.body_size() <= kCompressAbove) return;
  std::optional<SharedBody::Deflated> shared_part;
  if (response.shared) {
    shared_part = response.shared->deflated();
    if (!shared_part) return;  // sent as it is
  }
  // A gzip member: header (no name, no time, Unix), deflate data, CRC-32 and length.
  std::string front("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  uLong crc = crc32(0, nullptr, 0);
  // Without a shared part the own data ends the stream with Z_FINISH. Otherwise it stops after a
  // sync flush, so that the shared part's complete deflate stream, which holds the final block,
  // can follow it directly.
  if (!raw_deflate(response.body, !shared_part, front, crc)) return;  // sent as it is
  std::uint64_t length = 0;
  for (const auto& piece : response.body) length += piece ? piece->size() : 0;
  std::string trailer;
  if (shared_part) {
    const std::size_t shared_length = response.shared->size();
    // crc32_combine gives the CRC of own+shared from the two CRCs and the shared length, without
    // reading the shared bytes.
    crc = crc32_combine(crc, shared_part->crc, static_cast<z_off_t>(shared_length));
    length += shared_length;
  }
  append_little_endian(trailer, static_cast<std::uint32_t>(crc));
  // The gzip length field is the size modulo 2^32, so a body of 5368709120 bytes is stored as
  // 1073741824.
  append_little_endian(trailer, static_cast<std::uint32_t>(length & 0xffffffffu));
  response.body.clear();
  response.body.emplace_back(front);
  if (shared_part) response.body.push_back(shared_part->data);
  response.body.emplace_back(trailer);
  // After this, body holds only the compressed bytes, so body_size() matches the Content-Length
  // that will be sent.
  response.shared.reset();
  response.gzip = true;
}

// Takes the first pair whose trimmed name equals `name` exactly, with case counting. Pairs without
// '=' are skipped. An absent cookie and an empty value both give "", and parse_request_head treats
// both as absent.
std::string cookie_value(std::string_view cookies, std::string_view name) {
  while (!cookies.empty()) {
    const std::size_t end = cookies.find(';');
    const std::string_view pair = trim(cookies.substr(0, end));
    cookies = end == std::string_view::npos ? std::string_view() : cookies.substr(end + 1);
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && trim(pair.substr(0, equals)) == name) {
      return std::string(trim(pair.substr(equals + 1)));
    }
  }
  return {};
}

// Lines of extra_headers go in as given before the closing blank line, so each one must end with
// "\r\n". For example, "X-A: 1\r\n".
std::string response_head(int status, std::string_view media_type, std::size_t body_length,
                          bool gzip, std::string_view extra_headers) {
  std::string head = "HTTP/1.1 ";
  head += std::to_string(status);
  head += ' ';
  head += reason_phrase(status);
  head += "\r\nContent-Type: ";
  head += media_type;
  head += "\r\nContent-Length: ";
  head += std::to_string(body_length);
  if (gzip) head += "\r\nContent-Encoding: gzip\r\nVary: Accept-Encoding";
  head += "\r\nCache-Control: no-store\r\nConnection: close\r\n";
  head += extra_headers;
  head += "\r\n";
  return head;
}

}  // namespace kavori
