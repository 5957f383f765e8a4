// The JSON routes and the snapshot publication with arbitrary JSON bodies.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "kavori/lan/api.hpp"

using namespace kavori;

namespace {

// Signs in as "gerant" with the hashes held for account c1 in fuzz_snapshot. Returns the token, or
// an empty string when the answer holds none.
std::string sign_in(LanServerState& state, const LanEnvironment& environment) {
  const std::string body =
      R"({"identifiant":"gerant","pin_hash_hex":"p","mot_de_passe_hash_hex":"m"})";
  const Response response = handle_api_locked(
      state, environment, ApiRequest{"POST", "/api/wifi/login", "", "", "10.0.0.2", body});
  // Parsing without exceptions gives a discarded value on bad text instead of throwing.
  const Json answer = Json::parse(response.body_text(), nullptr, false);
  return answer.is_object() && answer.contains("token") ? answer["token"].get<std::string>() : "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no byte to pick the route with.
  if (size == 0) return 0;
  static const LanEnvironment environment = fuzzing::fixed_environment();
  // The signed-in base state is built once. Each input works on its own copy, so earlier inputs
  // never change later ones.
  static const LanServerState pristine = [] {
    LanServerState state;
    apply_snapshot(state, fuzzing::fuzz_snapshot());
    return state;
  }();
  // The first byte picks the route, the rest is the body.
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  LanServerState state = pristine;
  const std::string token = sign_in(state, environment);
  // Everything below needs a live session, so a failed sign-in (no 64-character token) is itself a
  // crash.
  if (token.size() != 64) __builtin_trap();

  static constexpr const char* kRoutes[][2] = {
      {"POST", "/api/wifi/mutate"},  {"POST", "/api/wifi/login"}, {"POST", "/api/wifi/rejoindre"},
      {"GET", "/api/wifi/snapshot"}, {"GET", "/api/wifi/salt"},   {"POST", "/api/wifi/logout"},
      {"GET", "/api/wifi/info"}};
  // The route is data[0] % 7. For example, 0x87 (135) gives 2, the join route; its 0x80 bit also
  // enables the publication checks below.
  const auto& route = kRoutes[data[0] % 7];
  const std::uint64_t revision = state.revision;
  const Response first = handle_api_locked(
      state, environment, ApiRequest{route[0], route[1], body, token, "10.0.0.3", body});
  // A refused request must leave the revision unchanged.
  if (first.status != 200 && state.revision != revision) __builtin_trap();
  const Json answer = Json::parse(first.body_text(), nullptr, false);
  // Every answer, error or not, must be a JSON object.
  if (answer.is_discarded() || !answer.is_object()) __builtin_trap();
  // Sent twice, an accepted mutation is applied once.
  if (data[0] % 7 == 0 && first.status == 200) {
    const std::uint64_t after = state.revision;
    // The same body resent with the same token must not raise the revision a second time.
    const Response again = handle_api_locked(
        state, environment, ApiRequest{route[0], route[1], "", token, "10.0.0.3", body});
    if (again.status == 200 && state.revision != after) __builtin_trap();
  }
  // The same text as a publication from the principal device, whole or partial, then a device
  // asking for what changed since the revision before.
  if (data[0] & 0x80) {
    const Json snapshot = Json::parse(body, nullptr, false);
    if (!snapshot.is_discarded()) {
      const std::uint64_t before = state.revision;
      // Bit 0x40 chooses a partial publication instead of a full one.
      if (data[0] & 0x40) {
        const bool refused = apply_partial_snapshot(state, snapshot).has_value();
        // A partial publication is refused exactly when the revision stays where it was.
        if (refused != (state.revision == before)) __builtin_trap();
      } else {
        // Taken apart from the text, the publication gives what the parsed document gives.
        LanServerState other = state;
        // Both copies are taken before `state` changes, so all three start from the same state.
        LanServerState pieced = state;
        apply_snapshot(state, snapshot);
        auto read = read_snapshot_text(body);
        if (!std::holds_alternative<SnapshotParts>(read)) __builtin_trap();
        apply_snapshot_parts(other, std::get<SnapshotParts>(std::move(read)));
        if (other.revision != state.revision || other.tables.to_json() != state.tables.to_json() ||
            other.tombstones != state.tombstones) {
          __builtin_trap();
        }
        // And from the text cut into pieces of a few bytes, wherever they fall.
        std::vector<std::string> pieces;
        // The piece length is 1 to 13 bytes, taken from the body size. A 20-byte body gives 20 %
        // 13 + 1 = 8, so pieces of 8, 8 and 4 bytes.
        const std::size_t step = body.size() % 13 + 1;
        for (std::size_t at = 0; at < body.size(); at += step)
          pieces.push_back(body.substr(at, step));
        auto read_pieces = read_snapshot_pieces(std::move(pieces));
        if (!std::holds_alternative<SnapshotParts>(read_pieces)) __builtin_trap();
        apply_snapshot_parts(pieced, std::get<SnapshotParts>(std::move(read_pieces)));
        if (pieced.revision != state.revision ||
            pieced.tables.to_json() != state.tables.to_json() ||
            pieced.tombstones != state.tombstones) {
          __builtin_trap();
        }
      }
      // Asks for the delta since the revision held before the publication. A 200 answer to this
      // must be a JSON object.
      const std::string since = "depuis=" + std::to_string(before);
      const Response delta =
          handle_api_locked(state, environment,
                            ApiRequest{"GET", "/api/wifi/snapshot", since, token, "10.0.0.3", ""});
      const Json changes = Json::parse(delta.body_text(), nullptr, false);
      if (delta.status == 200 && (changes.is_discarded() || !changes.is_object())) {
        __builtin_trap();
      }
    }
    (void)pending_handover(state, environment.now_ms());
    (void)status_document(state, true, environment.now_ms());
  }
  return 0;
}
