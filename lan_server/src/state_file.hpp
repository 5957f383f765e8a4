// `wifi_state.json` and its journal: what they hold, writing them, and merging them back at a
// start.
//
// The state file holds everything at the time it was last compacted; each later change is one
// line appended to `wifi_journal.jsonl` beside it and flushed to the disk before the change is
// applied or answered, so that a save costs the change alone, whatever the file holds. A start
// reads the file, replays the journal over it (a torn last line, left by a crash in the middle of
// an append, is ignored), and compacts both; the journal is compacted again once it has grown
// past the state file. The state file names the journal it goes with (`journal`, a number raised
// at each compaction, written first in the journal): a journal the state file has already taken in
// (a crash between the two writes of a compaction) is not replayed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "kavori/lan/api.hpp"
#include "kavori/lan/wifi_runtime.hpp"

namespace kavori {

// Appends one change to the journal and flushes it, the state lock let go meanwhile (see
// `StateWriting`); compacts the journal once it has grown past the state file. False, nothing
// written, when it could not be written. True when nothing persists (no data folder).
bool write_change(LanServerState& state, const LanEnvironment& environment, const Json& change,
                  StateWriting writing);

// Rewrites the state file with all that `state` holds and starts an empty journal. False when
// the state file could not be written (the journal then stays as it was).
bool compact_state(LanServerState& state, const LanEnvironment& environment, StateWriting writing);

// A session as the file holds it: the token digest under `token_sha256`.
Json session_in_file(const Json& session);

// The counters of these keys as a change holds them: the counter, or null when it is gone.
Json counters_change(const LanServerState& state, std::initializer_list<std::string> keys);

// `comptes` / `invitations` as the server changed them, with the generation of that change.
Json server_list(const Json& list, std::uint64_t generation);

}  // namespace kavori
