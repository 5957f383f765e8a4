// Keeping the secondary devices in step cheaply: per-record revisions and the partial snapshot
// answer, partial publications, the hand-over of accepted changes until acknowledged, and gzip.
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <variant>
#include <vector>

#include "lan_test_support.hpp"

namespace kavori::testing {
namespace {

// Builds the body of a phone's upsert; the `op_uuid` is what lets the server answer a repeated
// operation as idempotent instead of applying it twice.
Json upsert(const std::string& op, const std::string& table, Json record) {
  return Json{{"op_uuid", op}, {"type", "upsert"}, {"table", table}, {"record", std::move(record)}};
}

// Minimal record: matching in the partial answer, in removals and in `find` goes by `id`, and
// `plaque` is the field the steps change.
Json record(const std::string& id, const std::string& plate) {
  return Json{{"id", id}, {"plaque", plate}};
}

// What a phone does with a partial answer: records replaced or added by `id`, removals,
// tombstones merged by table and id, then the tombstone of every record the answer holds live
// dropped (it was created again with its `id`), `structure` taken when present.
Json apply_partial(Json full, const Json& partial) {
  // Taking the answer's revision is what makes the next `depuis` poll start from here rather than
  // from the first full answer.
  full["revision"] = partial["revision"];
  if (partial.contains("structure")) full["structure"] = partial["structure"];
  for (const auto& [table, records] : partial["tables"].items()) {
    Json& list = full["tables"][table];
    // A table the phone has never seen arrives only in a partial answer, so it starts as an empty
    // array before records are merged in.
    if (!list.is_array()) list = Json::array();
    for (const auto& changed : records) {
      // Only the first record of an `id` is replaced; a second record with the same `id` would
      // keep its old content.
      const auto same = std::find_if(list.begin(), list.end(),
                                     [&](const Json& r) { return r["id"] == changed["id"]; });
      if (same != list.end()) {
        *same = changed;
      } else {
        list.push_back(changed);
      }
    }
  }
  // Removals run after the replacements, so a record that is both sent and listed as removed in
  // one answer ends up absent.
  for (const auto& removed : partial["supprimes"]) {
    Json& list = full["tables"][removed["table"].get<std::string>()];
    for (auto it = list.begin(); it != list.end();) {
      // `erase` hands back the next position, so every record of the removed `id` goes, not only
      // the first.
      it = (*it)["id"] == removed["id"] ? list.erase(it) : it + 1;
    }
  }
  // Merging in place keeps one tombstone per table and `id`; a later copy with more fields, such
  // as `deleted_at`, overwrites the earlier one.
  for (const auto& tombstone : partial["tombstones"]) {
    Json& list = full["tombstones"];
    const auto same = std::find_if(list.begin(), list.end(), [&](const Json& t) {
      return t["table"] == tombstone["table"] && t["id"] == tombstone["id"];
    });
    if (same != list.end()) {
      *same = tombstone;
    } else {
      list.push_back(tombstone);
    }
  }
  // This runs after the tombstone merge, so a tombstone that arrived in this same answer is also
  // dropped when its record is sent live.
  for (const auto& [table, records] : partial["tables"].items()) {
    for (const auto& live : records) {
      Json& list = full["tombstones"];
      list.erase(std::remove_if(
                     list.begin(), list.end(),
                     [&](const Json& t) { return t["table"] == table && t["id"] == live["id"]; }),
                 list.end());
    }
  }
  return full;
}

// Tables and tombstones in a fixed order, so that two answers holding the same records compare.
Json normalised(Json answer) {
  // The key is table, a unit separator, then id. Records inside a table have no `table` member, so
  // they sort by `id` alone. The separator keeps ("ab","c") apart from ("a","bc").
  const auto by_key = [](const Json& a, const Json& b) {
    return a.value("table", "") + "\x1f" + a.value("id", "") <
           b.value("table", "") + "\x1f" + b.value("id", "");
  };
  for (auto& [table, records] : answer["tables"].items()) {
    std::sort(records.begin(), records.end(), by_key);
  }
  std::sort(answer["tombstones"].begin(), answer["tombstones"].end(), by_key);
  // `apply_partial` never touches `compte`, so it is dropped before a held copy is compared with a
  // fresh full answer.
  answer.erase("compte");
  return answer;
}

// Keys take the form "table/id", for example "entrees_parking/t2". Being a set, it ignores order
// and duplicates, matching how steps state their expectations.
std::set<std::string> ids_of(const Json& partial) {
  std::set<std::string> ids;
  for (const auto& [table, records] : partial["tables"].items()) {
    for (const auto& r : records) ids.insert(table + "/" + r["id"].get<std::string>());
  }
  return ids;
}

// Same "table/id" keys for the `supprimes` list, so removals compare with the step's expected set.
std::set<std::string> removed_of(const Json& partial) {
  std::set<std::string> ids;
  for (const auto& r : partial["supprimes"]) {
    ids.insert(r["table"].get<std::string>() + "/" + r["id"].get<std::string>());
  }
  return ids;
}

// Same keys for tombstones. Extra fields such as `deleted_at` are ignored, so only which records
// carry a tombstone is compared.
std::set<std::string> tombstones_of(const Json& partial) {
  std::set<std::string> ids;
  for (const auto& t : partial["tombstones"]) {
    ids.insert(t["table"].get<std::string>() + "/" + t["id"].get<std::string>());
  }
  return ids;
}

// Fixture helpers that go straight to the runtime: status, pulls and the principal device's
// publications, next to the HTTP calls a phone makes.
class SyncTest : public LanServerTest {
 protected:
  // The current revision is read from the status JSON rather than from a snapshot, so reading it
  // changes nothing and needs no token.
  std::uint64_t revision() { return Json::parse(lan_status(*runtime_))["revision"]; }
  // `depuis` names the revision the phone holds; the server answers with what changed after it, or
  // in full when it cannot tell.
  Json snapshot_since(std::uint64_t since, const std::string& token) {
    return get("/api/wifi/snapshot?depuis=" + std::to_string(since), token).json();
  }
  Json pull() { return Json::parse(pull_lan_mutations(*runtime_)); }
  // ASSERT in a void helper only returns from the helper, so a refused publication is reported but
  // the calling test carries on.
  void publish(const Json& snapshot) {
    const LanOutcome outcome = publish_lan_snapshot(*runtime_, dump_json(snapshot));
    ASSERT_TRUE(outcome.ok) << outcome.text;
  }
  void publish_changes(const Json& changes) {
    const LanOutcome outcome = publish_lan_changes(*runtime_, dump_json(changes));
    ASSERT_TRUE(outcome.ok) << outcome.text;
  }
};

// Each step changes the server one way; a phone holding the previous revision is sent exactly
// what the step changed, and applying it gives what a full answer gives.
TEST_F(SyncTest, EachRecordKeepsTheRevisionOfItsLastChange) {
  start();
  const std::string token = sign_in("gerant");
  Json published = sample_snapshot();

  // One change to the server and what a phone at the previous revision must be sent for it. An
  // empty set means nothing of that kind may appear, and `structure` says whether the structure
  // must come with the answer.
  struct Step {
    std::string name;
    std::function<void()> act;
    std::set<std::string> changed;
    std::set<std::string> removed;
    std::set<std::string> tombstones;
    bool structure = false;
  };
  const std::vector<Step> steps = {
      {"full publication adding two records",
       [&] {
         // Two new records in two tables, so the first partial answer must carry exactly these two
         // and no removal. The step after it publishes the same document again and expects a new
         // revision with nothing in it.
         published["tables"]["entrees_parking"].push_back(record("t2", "ZZ-2"));
         published["tables"]["caisse_parking"].push_back(Json{{"id", "k1"}, {"montant", 3}});
         publish(published);
       },
       {"entrees_parking/t2", "caisse_parking/k1"}},
      {"the same full publication again", [&] { publish(published); }},
      {"full publication without t2 and a new structure",
       [&] {
         // Index 1 is t2 only while the sample holds one `entrees_parking` record before it. The
         // changed currency must bring `structure` along with the removal.
         published["tables"]["entrees_parking"].erase(1);
         published["structure"]["devise"] = "CHF";
         publish(published);
       },
       {},
       {"entrees_parking/t2"},
       {},
       true},
      {"partial publication: one record, one removal, one tombstone",
       [&] {
         // The same table and id serve as removal and tombstone, which is what the principal
         // device sends when it deletes a record.
         const Json tombstone = {{"table", "caisse_parking"}, {"id", "k1"}};
         publish_changes(
             Json{{"tables", {{"abonnements_parking", Json::array({record("a1", "AB-1")})}}},
                  {"supprimes", Json::array({tombstone})},
                  {"tombstones", Json::array({tombstone})}});
         // The principal device's own copy, for its next full publication.
         published["tables"]["abonnements_parking"].push_back(record("a1", "AB-1"));
         // The principal device's own copy is kept in step, so that its next full publication does
         // not bring k1 back or drop a1.
         published["tables"]["caisse_parking"] = Json::array();
         published["tombstones"].push_back(tombstone);
       },
       {"abonnements_parking/a1"},
       {"caisse_parking/k1"},
       {"caisse_parking/k1"}},
      {"partial publication of a record as it already is",
       [&] {
         // Sending a record exactly as held changes no record revision. The answer still has a
         // higher revision and empty lists.
         publish_changes(
             Json{{"tables", {{"abonnements_parking", Json::array({record("a1", "AB-1")})}}}});
       }},
      {"accepted upsert from a phone",
       [&] {
         // An accepted phone upsert is sent to the other phones at once, before the principal
         // device has taken it in. The following full publication, which lacks it, must change
         // nothing because the pending upsert stays on top.
         ASSERT_EQ(mutate(token, upsert("op-1", "entrees_parking", record("t1", "NEW"))).status,
                   200);
       },
       {"entrees_parking/t1"}},
      {"full publication that does not hold the pending upsert yet", [&] { publish(published); }},
      {"accepted delete from a phone",
       [&] {
         // A phone's delete both removes a1 and leaves a tombstone, so phones that never saw a1
         // still learn it is gone.
         ASSERT_EQ(mutate(token, Json{{"op_uuid", "op-2"},
                                      {"type", "delete"},
                                      {"table", "abonnements_parking"},
                                      {"id", "a1"}})
                       .status,
                   200);
       },
       {},
       {"abonnements_parking/a1"},
       {"abonnements_parking/a1"}},
      // Created again with its `id` (a sync package does that): its tombstone goes everywhere.
      {"a deleted record published again by a partial publication",
       [&] {
         // Publishing k1 live again clears its tombstone. The partial answer must hold k1 and no
         // tombstone, and `apply_partial` must drop the one the phone holds.
         publish_changes(Json{{"tables", {{"caisse_parking", Json::array({Json{{"id", "k1"}}})}}}});
         published["tables"]["caisse_parking"].push_back(Json{{"id", "k1"}});
         // The principal device's own list loses all its tombstones here, so it publishes neither
         // a1's nor k1's.
         published["tombstones"] = Json::array();
       },
       {"caisse_parking/k1"}},
      {"a phone deletes it again",
       [&] {
         // The same id deleted a second time gives a new removal and a new tombstone, stamped with
         // a later revision than the re-creation.
         ASSERT_EQ(mutate(token, Json{{"op_uuid", "op-3"},
                                      {"type", "delete"},
                                      {"table", "caisse_parking"},
                                      {"id", "k1"}})
                       .status,
                   200);
       },
       {},
       {"caisse_parking/k1"},
       {"caisse_parking/k1"}},
      {"a partial publication of it before the principal device takes the delete in",
       [&] {
         // The principal device has not taken in the delete, so its live k1 does not win. k1 stays
         // removed and its removal is sent again, with no new tombstone.
         publish_changes(Json{
             {"tables", {{"caisse_parking", Json::array({Json{{"id", "k1"}, {"montant", 9}}})}}}});
       },
       {},
       {"caisse_parking/k1"}},
      {"another phone creates it again",
       [&] {
         // The pending re-creation makes k1 live again and is sent as a changed record.
         ASSERT_EQ(mutate(token, upsert("op-4", "caisse_parking", Json{{"id", "k1"}})).status, 200);
       },
       {"caisse_parking/k1"}},
      {"a full publication still holding its tombstone (the re-creation not taken in yet)",
       [&] {
         // k1 is left out and its tombstone included, while the phone's re-creation is still
         // pending. The expectations want k1 unchanged and only a1's tombstone re-sent. The check
         // on live records with tombstones then requires k1's tombstone to be gone from the full
         // answer.
         published["tables"]["caisse_parking"] = Json::array();
         published["tombstones"] =
             Json::array({Json{{"table", "abonnements_parking"}, {"id", "a1"}},
                          Json{{"table", "caisse_parking"}, {"id", "k1"}}});
         publish(published);
       },
       {},
       {},
       // The principal device's own tombstone for a1 replaces the server's.
       {"abonnements_parking/a1"}},
      {"a partial publication of a tombstone for it, the re-creation still pending",
       [&] {
         // A removal plus tombstone for k1 while its re-creation is pending: k1 comes out as a
         // changed record, live, and no tombstone or removal is sent for it.
         publish_changes(
             Json{{"supprimes", Json::array({Json{{"table", "caisse_parking"}, {"id", "k1"}}})},
                  {"tombstones",
                   Json::array(
                       {Json{{"table", "caisse_parking"}, {"id", "k1"}, {"deleted_at", "x"}}})}});
       },
       {"caisse_parking/k1"}},
  };

  // The first answer has no `depuis`, so it is a full one, without the `partiel` flag. Every step
  // then starts from the revision held in `held`.
  Json held = get("/api/wifi/snapshot", token).json();
  ASSERT_FALSE(held.contains("partiel"));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // The revision the phone holds before the step acts is the one it asks from.
    const std::uint64_t before = held["revision"];
    step.act();
    const Json partial = snapshot_since(before, token);
    // A revision the server issued in this run must always give a partial answer, never a full
    // one.
    ASSERT_EQ(partial["partiel"], true) << partial;
    EXPECT_GT(partial["revision"].get<std::uint64_t>(), before);
    EXPECT_EQ(ids_of(partial), step.changed);
    EXPECT_EQ(removed_of(partial), step.removed);
    EXPECT_EQ(tombstones_of(partial), step.tombstones);
    EXPECT_EQ(partial.contains("structure"), step.structure);
    // A partial answer still carries the signed-in account, but without its PIN hash.
    EXPECT_EQ(partial["compte"]["identifiant"], "gerant");
    EXPECT_FALSE(partial["compte"].contains("pin_hash_hex"));
    // The full answer is read right after the partial one, so both describe the same server state.
    const Json full = get("/api/wifi/snapshot", token).json();
    held = apply_partial(held, partial);
    // Applying every partial answer in turn must land exactly where a fresh full answer is. This
    // catches anything left out of, or sent needlessly in, a partial answer.
    EXPECT_EQ(normalised(held), normalised(full));
    // Invariant of every full answer: no record is both live in its table and named by a
    // tombstone.
    for (const auto& tombstone : full["tombstones"]) {
      const Json& list = full["tables"][tombstone["table"].get<std::string>()];
      EXPECT_TRUE(std::none_of(list.begin(), list.end(),
                               [&](const Json& r) { return r["id"] == tombstone["id"]; }))
          << "live record with a tombstone: " << tombstone;
    }
  }
}

// With 2000 records held, an unchanged poll must still come back in under 400 bytes, so the
// answer's size depends on what changed, not on table size.
TEST_F(SyncTest, AnUnchangedPollIsAFewHundredBytes) {
  Json snapshot = sample_snapshot();
  for (int i = 0; i < 2000; ++i) {
    snapshot["tables"]["entrees_parking"].push_back(record("r" + std::to_string(i), "AA"));
  }
  start(snapshot);
  const std::string token = sign_in("gerant");
  // Asking from the current revision is the "nothing changed" case. It keeps the same revision and
  // sends empty tables, removals and tombstones.
  const std::uint64_t now = revision();
  const HttpReply reply = get("/api/wifi/snapshot?depuis=" + std::to_string(now), token);
  ASSERT_EQ(reply.status, 200);
  EXPECT_LT(reply.body.size(), 400u) << reply.body;
  const Json answer = reply.json();
  EXPECT_EQ(answer["revision"], now);
  EXPECT_EQ(answer["tables"], Json::object());
  EXPECT_EQ(answer["supprimes"], Json::array());
  EXPECT_EQ(answer["tombstones"], Json::array());
  EXPECT_FALSE(answer.contains("structure"));
}

// Anything but a revision the server can tell changes after is answered in full.
TEST_F(SyncTest, OtherRevisionsAreAnsweredInFull) {
  start();
  const std::string token = sign_in("gerant");
  ASSERT_EQ(mutate(token, upsert("op-1", "caisse_parking", record("k1", "X"))).status, 200);
  // A restart: what a device held before may predate this run.
  const std::uint64_t before_restart = revision();
  stop_lan_server(*runtime_);
  // A new runtime over the same folder stands for a restart of the host.
  runtime_ = make_runtime();
  start();
  const std::uint64_t now = revision();
  // Revisions keep growing across runs, so a revision from before the restart is lower than any
  // issued now.
  ASSERT_GT(now, before_restart);
  // The current revision is answered partially, which shows the list below is refused for its
  // value and not because `depuis` never works after a restart.
  ASSERT_EQ(get("/api/wifi/snapshot?depuis=" + std::to_string(now), token).json()["partiel"], true);

  // Each entry must get the full answer: no parameter, an empty or non-numeric value, a sign,
  // trailing or leading characters, a revision not reached yet, one from before the restart, zero,
  // a value past 64 bits, and a different parameter name.
  const std::vector<std::string> queries = {
      "",
      "?depuis=",
      "?depuis=abc",
      "?depuis=-1",
      "?depuis=+" + std::to_string(now),
      "?depuis=" + std::to_string(now) + "x",
      "?depuis=%20" + std::to_string(now),
      "?depuis=" + std::to_string(now + 1),
      "?depuis=" + std::to_string(before_restart),
      "?depuis=0",
      "?depuis=99999999999999999999999",
      "?autre=" + std::to_string(now),
  };
  const Json full = get("/api/wifi/snapshot", token).json();
  ASSERT_EQ(full["tables"]["caisse_parking"].size(), 1u);
  for (const auto& query : queries) {
    const HttpReply reply = get("/api/wifi/snapshot" + query, token);
    EXPECT_EQ(reply.status, 200) << query;
    // Byte-for-byte equal to the full answer: a refused `depuis` falls back to the plain snapshot,
    // not to a partial answer with everything in it.
    EXPECT_EQ(reply.json(), full) << query;
    EXPECT_FALSE(reply.json().contains("partiel")) << query;
  }
  // Same refusals as the full answer.
  EXPECT_EQ(get("/api/wifi/snapshot?depuis=" + std::to_string(now)).status, 401);
  // A token the server does not know is refused the same way as no token at all.
  EXPECT_EQ(get("/api/wifi/snapshot?depuis=" + std::to_string(now), "inconnu").status, 401);
  // Another parameter before it does not hide it.
  EXPECT_EQ(get("/api/wifi/snapshot?x=1&depuis=" + std::to_string(now), token).json()["partiel"],
            true);
}

TEST_F(SyncTest, APartialPublicationKeepsPendingChangesOnTop) {
  start();
  // Signed in on a non-manager account: mutations from any signed-in phone are held as pending.
  const std::string token = sign_in("guichet");
  // Two upserts the principal device has not pulled yet. t9 is new, so only the pending change
  // knows it.
  ASSERT_EQ(mutate(token, upsert("op-1", "entrees_parking", record("t1", "PHONE"))).status, 200);
  ASSERT_EQ(mutate(token, upsert("op-2", "entrees_parking", record("t9", "NINE"))).status, 200);
  // The principal device, not having taken them in, publishes older copies and removes t9.
  publish_changes(Json{
      {"app_nom", "Autre nom"},
      {"tables", {{"entrees_parking", Json::array({record("t1", "OLD"), record("t3", "THREE")})}}},
      {"supprimes", Json::array({Json{{"table", "entrees_parking"}, {"id", "t9"}}})}});
  // Read as a phone sees it after the partial publication.
  const Json tables = get("/api/wifi/snapshot", token).json()["tables"];
  std::map<std::string, std::string> plates;
  for (const auto& r : tables["entrees_parking"]) {
    plates[r["id"].get<std::string>()] = r["plaque"].get<std::string>();
  }
  // Pending changes win over the publication: t1 keeps the phone's plate and t9 survives its
  // removal. t3, which no pending change touches, is taken from the publication.
  EXPECT_EQ(plates,
            (std::map<std::string, std::string>{{"t1", "PHONE"}, {"t3", "THREE"}, {"t9", "NINE"}}));
  // Fields outside the tables, like `app_nom`, are taken at once, pending changes or not.
  EXPECT_EQ(get("/api/wifi/info").json()["app_nom"], "Autre nom");
  // Once acknowledged, the principal device's copy is the one published.
  ASSERT_TRUE(acknowledge_lan_mutations(*runtime_, {"op-1", "op-2"}, 0, 0).ok);
  // After the acknowledgement nothing is pending for t1, so the published OLD copy replaces the
  // phone's.
  publish_changes(Json{{"tables", {{"entrees_parking", Json::array({record("t1", "OLD")})}}}});
  EXPECT_EQ(get("/api/wifi/snapshot", token).json()["tables"]["entrees_parking"][0]["plaque"],
            "OLD");
}

TEST_F(SyncTest, APartialPublicationKeepsTheServersOwnAccountChanges) {
  start();
  // A first access sends the current hashes and the new ones; the server changes the account
  // itself.
  const Json first_access = {{"identifiant", "nouveau"},
                             {"pin_hash_hex", "pin-nouveau"},
                             {"mot_de_passe_hash_hex", "mdp-hash-nouveau"},
                             {"nouveau_sel_hex", "sel2"},
                             {"nouveau_pin_hash_hex", "pin2"},
                             {"nouveau_mdp_hash_hex", "mdp2"}};
  // After this login the server's own account list differs from the principal device's.
  ASSERT_EQ(post("/api/wifi/login", first_access).status, 200);
  const Json older = sample_snapshot();
  // The sample's older list still holds the account before its first access. It must not undo the
  // server's change while that change is unacknowledged.
  publish_changes(Json{{"comptes", older["comptes"]}});
  const Json second = {
      {"identifiant", "nouveau"}, {"pin_hash_hex", "pin2"}, {"mot_de_passe_hash_hex", "mdp2"}};
  // The new credentials still work, so the older list was not taken.
  EXPECT_EQ(post("/api/wifi/login", second).status, 200);
  const Json pulled = pull();
  // Acknowledging the generations read in the pull tells the server the principal device has taken
  // in its account change.
  ASSERT_TRUE(acknowledge_lan_mutations(*runtime_, {}, pulled["comptes_generation"].get<int>(),
                                        pulled["invitations_generation"].get<int>())
                  .ok);
  // Acknowledged: the principal device's list is taken again.
  publish_changes(Json{{"comptes", older["comptes"]}});
  // Now the older list wins and the new credentials are refused, as the list no longer holds them.
  EXPECT_EQ(post("/api/wifi/login", second).status, 401);
}

TEST_F(SyncTest, AMisshapenPartialPublicationChangesNothing) {
  start();
  const std::string token = sign_in("gerant");
  const Json before = get("/api/wifi/snapshot", token).json();
  const std::uint64_t revision_before = revision();
  // Each text is refused as a whole: not JSON, not an object, tables or lists of the wrong kind, a
  // record or removal without `id`, a tombstone that is not an object, and wrongly typed
  // `structure`, `comptes` or `app_nom`. The `app_nom` case shows a valid field is not applied
  // when another is refused.
  const std::vector<std::string> refused = {
      "{",
      "[]",
      "5",
      R"({"tables":[]})",
      R"({"tables":{"entrees_parking":{}}})",
      R"({"tables":{"entrees_parking":[{"plaque":"sans id"}]}})",
      R"({"app_nom":"X","tables":{"entrees_parking":[5]}})",
      R"({"supprimes":[{"table":"entrees_parking"}]})",
      R"({"supprimes":{"table":"entrees_parking","id":"t1"}})",
      R"({"tombstones":[5]})",
      R"({"structure":[]})",
      R"({"comptes":{}})",
      R"({"app_nom":5})",
  };
  for (const auto& text : refused) {
    const LanOutcome outcome = publish_lan_changes(*runtime_, text);
    EXPECT_FALSE(outcome.ok) << text;
    // `rfind` from position 0 checks only whether the text starts with the prefix.
    EXPECT_EQ(outcome.text.rfind("Snapshot JSON invalide : ", 0), 0u) << outcome.text;
    // The refusal must say more than the prefix, so it names what was wrong.
    EXPECT_GT(outcome.text.size(), std::string("Snapshot JSON invalide : ").size());
  }
  // No refused text, including the last one with a valid `app_nom`, may move the revision or
  // change what a phone reads.
  EXPECT_EQ(revision(), revision_before);
  EXPECT_EQ(get("/api/wifi/snapshot", token).json(), before);
  // An empty object is a valid publication; it still raises the revision by exactly one, and the
  // answer reports the new revision.
  EXPECT_EQ(publish_lan_changes(*runtime_, "{}").text,
            R"({"ok":true,"revision":)" + std::to_string(revision_before + 1) + "}");
}

// A publication taken apart from its text, one record at a time, gives what the parsed document
// gives: duplicate names, whitespace, escapes, records of any form, documents that are not objects.
// Publications whose reading has pitfalls: escapes and multi-byte characters in keys and
// records, whitespace everywhere, repeated members and tables, values of other kinds.
const std::vector<std::string>& tricky_snapshot_texts() {
  // Raw strings keep backslashes as written, so the escapes here reach the reader unprocessed.
  static const std::vector<std::string> texts = {
      R"({"tables":{"entrees_parking":[{"id":"a","n":1},{"id":"b","t":"é\"}]\\"}]},"structure":{"x":1}})",
      " { \"tables\" : { \"a\" : [ { \"id\" : \"x\" } , 5 , \"s\" , [ 1 , [ ] ] , null , -1.5e3 ] ,"
      " \"b\" : { } } ,\r\n\t\"tombstones\" : [ { \"table\" : \"a\" , \"id\" : \"y\" } ] } ",
      R"({"tables":{"a":[{"id":"1"}]},"tables":{"b":[{"id":"2"}]}})",
      R"({"tables":{"a":[{"id":"1"}]},"tables":5})",
      R"({"tables":{"a":[{"id":"1"}],"a":[{"id":"2"},{"id":"2","v":2}]}})",
      R"({"tables":{"a":[{"id":"1"}],"a":{}}})",
      R"({"t\u0061bles":{"\u00e9":[{"id":"\u00e9","k":"\ud83d\ude00"}]},"app_nom":"N"})",
      R"({"comptes":[{"id":"c"}],"invitations":[],"tables":{},"app_version":"2"})",
      R"({"tables":{"a":[]},"tombstones":5,"structure":[]})",
      "[1,2]",
      "5",
      "{}",
      R"({"tables":{"gardiens_rondes":[{"id":"😀","n":"a\\\"b\u00e9ç"},{"id":"z"}]},"app_nom":"é"})",
  };
  return texts;
}

// Texts both readers must refuse: empty, unfinished, trailing characters, a trailing comma, and a
// document cut inside a record.
const std::vector<std::string>& broken_snapshot_texts() {
  static const std::vector<std::string> texts = {
      "", "{", R"({"tables":{"a":[}})", R"({"a":1}x)", "[1,]", R"({"tables":{"a":[{"id":"é"})"};
  return texts;
}

// What a state holds once the parts are applied, for comparing two readings.
Json applied(SnapshotParts parts) {
  // A fresh state each time, so two readings compare on what they put in and not on what was there
  // before.
  LanServerState state;
  apply_snapshot_parts(state, std::move(parts));
  return Json{{"tables", state.tables.to_json()}, {"revision", state.revision},
              {"structure", state.structure},     {"tombstones", state.tombstones},
              {"comptes", state.comptes},         {"app_nom", state.app_nom},
              {"app_version", state.app_version}};
}

// The streaming reader must agree with parsing the whole document and applying it, on every field
// a state keeps.
TEST(SnapshotText, GivesWhatTheParsedDocumentGives) {
  for (const auto& text : tricky_snapshot_texts()) {
    SCOPED_TRACE(text);
    LanServerState parsed;
    apply_snapshot(parsed, Json::parse(text));
    auto read = read_snapshot_text(text);
    // The reader returns either the parts or an error text, never both.
    ASSERT_TRUE(std::holds_alternative<SnapshotParts>(read));
    LanServerState taken_apart;
    apply_snapshot_parts(taken_apart, std::get<SnapshotParts>(std::move(read)));
    EXPECT_EQ(taken_apart.tables.to_json(), parsed.tables.to_json());
    EXPECT_EQ(taken_apart.revision, parsed.revision);
    EXPECT_EQ(taken_apart.structure, parsed.structure);
    EXPECT_EQ(taken_apart.tombstones, parsed.tombstones);
    EXPECT_EQ(taken_apart.comptes, parsed.comptes);
    EXPECT_EQ(taken_apart.app_nom, parsed.app_nom);
    EXPECT_EQ(taken_apart.app_version, parsed.app_version);
  }
  // Broken texts must give an error, and the error must not be empty.
  for (const std::string& bad : broken_snapshot_texts()) {
    const auto read = read_snapshot_text(bad);
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << bad;
    EXPECT_FALSE(std::get<std::string>(read).empty());
  }
}

// The text cut into pieces at `cuts` (positions in increasing order).
std::vector<std::string> cut_at(const std::string& text, const std::vector<std::size_t>& cuts) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (const std::size_t at : cuts) {
    pieces.push_back(text.substr(from, at - from));
    from = at;
  }
  pieces.push_back(text.substr(from));
  return pieces;
}

// Every way of cutting a text in two (inside a record, an escape, a multi-byte character, a
// key), pieces of a few bytes each, and empty pieces, read as the whole text is.
TEST(SnapshotPieces, GiveWhatTheWholeTextGives) {
  // For a text of n bytes this gives n+1 two-piece cuttings, one cutting each for pieces of 1, 2,
  // 3 and 7 bytes, and one with empty pieces. For "abc": {0},{1},{2},{3}, then {1,2}, {2}, {} and
  // {} (a single piece).
  const auto cuttings = [](const std::string& text) {
    std::vector<std::vector<std::size_t>> all;
    for (std::size_t at = 0; at <= text.size(); ++at) all.push_back({at});
    for (const std::size_t size : {1, 2, 3, 7}) {
      std::vector<std::size_t> cuts;
      for (std::size_t at = size; at < text.size(); at += size) cuts.push_back(at);
      all.push_back(cuts);
    }
    // Gives the pieces "", "", first half, "", second half, "": empty pieces at the start, in the
    // middle and at the end.
    all.push_back({0, 0, text.size() / 2, text.size() / 2, text.size()});
    return all;
  };
  for (const auto& text : tricky_snapshot_texts()) {
    auto whole = read_snapshot_text(text);
    ASSERT_TRUE(std::holds_alternative<SnapshotParts>(whole)) << text;
    // The expected result comes from reading the whole text, so the pieces are held to the
    // reader's own answer and not to a parsed document.
    const Json expected = applied(std::get<SnapshotParts>(std::move(whole)));
    for (const auto& cuts : cuttings(text)) {
      auto read = read_snapshot_pieces(cut_at(text, cuts));
      ASSERT_TRUE(std::holds_alternative<SnapshotParts>(read)) << text;
      EXPECT_EQ(applied(std::get<SnapshotParts>(std::move(read))), expected)
          << text << " cut at " << Json(cuts).dump();
    }
  }
  for (const std::string& bad : broken_snapshot_texts()) {
    const auto whole = read_snapshot_text(bad);
    ASSERT_TRUE(std::holds_alternative<std::string>(whole)) << bad;
    for (const auto& cuts : cuttings(bad)) {
      const auto read = read_snapshot_pieces(cut_at(bad, cuts));
      ASSERT_TRUE(std::holds_alternative<std::string>(read)) << bad;
      // A broken text must give the same error text however it is cut, so the message cannot
      // depend on where a piece boundary falls.
      EXPECT_EQ(std::get<std::string>(read), std::get<std::string>(whole))
          << bad << " cut at " << Json(cuts).dump();
    }
  }
}

// A publication in pieces while sharing: unchanged records keep their revision, changed ones
// are sent again; one whose last piece breaks the text changes nothing a device reads.
TEST_F(SyncTest, APublicationInPiecesKeepsRevisionsAndARefusedOneChangesNothing) {
  start();
  const std::string token = sign_in("gerant");
  Json snapshot = sample_snapshot();
  // Multi-byte characters in every record make the 97-byte cuts below land inside characters.
  for (int i = 0; i < 40; ++i) {
    snapshot["tables"]["caisse_parking"].push_back(record("k" + std::to_string(i), "é-😀"));
  }
  // A fixed step of 97 bytes cuts through records, keys and characters alike.
  const auto pieces_of = [](const std::string& text) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = 97; at < text.size(); at += 97) cuts.push_back(at);
    return cut_at(text, cuts);
  };
  // The publication overload that takes pieces, as a host sends a large text in parts.
  LanOutcome outcome = publish_lan_snapshot(*runtime_, pieces_of(dump_json(snapshot)));
  ASSERT_TRUE(outcome.ok) << outcome.text;
  // The revision after the first publication; partial answers below are asked from here.
  const std::uint64_t first = revision();
  const Json before = normalised(get("/api/wifi/snapshot", token).json());
  ASSERT_EQ(before["tables"]["caisse_parking"].size(), 40u);

  // The same records: nothing to send again.
  outcome = publish_lan_snapshot(*runtime_, pieces_of(dump_json(snapshot)));
  ASSERT_TRUE(outcome.ok) << outcome.text;
  // Republishing identical records stamps none of them again, so no record is sent.
  EXPECT_EQ(ids_of(snapshot_since(first, token)), std::set<std::string>{});

  // Broken at its end: refused as the whole text is, and the tables read as before.
  Json changed = snapshot;
  // Every record is changed, so a reader that applied records before meeting the broken end would
  // show here.
  for (auto& r : changed["tables"]["caisse_parking"]) r["plaque"] = "changée";
  std::string broken = dump_json(changed);
  // Dropping the last character breaks the text only at its very end, after every record has been
  // read.
  broken.pop_back();
  outcome = publish_lan_snapshot(*runtime_, pieces_of(broken));
  ASSERT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text.rfind("Snapshot JSON invalide : ", 0), 0u) << outcome.text;
  // Refused with the same message as the unsplit text.
  EXPECT_EQ(outcome.text, publish_lan_snapshot(*runtime_, broken).text);
  // Only the second, identical publication raised the revision; the refused one left it at
  // first+1.
  EXPECT_EQ(revision(), first + 1);
  Json now = normalised(get("/api/wifi/snapshot", token).json());
  // The revision is set aside because it moved since `before` was taken; everything else must be
  // as it was.
  now.erase("revision");
  Json was = before;
  was.erase("revision");
  EXPECT_EQ(now, was);

  // Every record changed and one gone: each changed record sent again, the one gone removed.
  changed["tables"]["caisse_parking"].erase(0);
  outcome = publish_lan_snapshot(*runtime_, pieces_of(dump_json(changed)));
  ASSERT_TRUE(outcome.ok) << outcome.text;
  // Asked from the revision in force before this publication.
  const Json partial = snapshot_since(first + 1, token);
  // 40 records changed and k0 removed leaves 39 sent again; no other table's records appear since
  // none changed.
  EXPECT_EQ(ids_of(partial).size(), 39u);
  EXPECT_EQ(removed_of(partial), std::set<std::string>{"caisse_parking/k0"});
  // With k0 gone, the first record sent carries the new plate.
  EXPECT_EQ(partial["tables"]["caisse_parking"][0]["plaque"], "changée");
}

// --- hand-over until acknowledged ---------------------------------------------------------

TEST_F(SyncTest, PulledChangesAreHandedOverUntilAcknowledged) {
  start();
  const std::string token = sign_in("gerant");
  for (const char* op : {"op-1", "op-2", "op-3"}) {
    ASSERT_EQ(mutate(token, upsert(op, "caisse_parking", record(op, "X"))).status, 200);
  }
  // Gathers the pulled `op_uuid`s in order, to compare with the order of the mutations.
  const auto ops = [](const Json& pulled) {
    std::vector<std::string> list;
    for (const auto& m : pulled["mutations"]) list.push_back(m["op_uuid"]);
    return list;
  };
  const std::vector<std::string> all = {"op-1", "op-2", "op-3"};
  EXPECT_EQ(ops(pull()), all);
  // A pull is only a read; changes stay handed over until acknowledged.
  EXPECT_EQ(ops(pull()), all) << "a pull forgets nothing";

  // An unknown id is ignored rather than refused, and `restantes` counts what is left: 3 minus
  // op-2 gives 2.
  LanOutcome acknowledged = acknowledge_lan_mutations(*runtime_, {"op-2", "inconnu"}, 0, 0);
  ASSERT_TRUE(acknowledged.ok);
  EXPECT_EQ(acknowledged.text, R"({"ok":true,"restantes":2})");
  EXPECT_EQ(ops(pull()), (std::vector<std::string>{"op-1", "op-3"}));

  // The host ends (a crash between pull and apply): the next run hands them over again.
  stop_lan_server(*runtime_);
  // A new runtime over the same folder reloads the unacknowledged changes.
  runtime_ = make_runtime();
  start();
  EXPECT_EQ(ops(pull()), (std::vector<std::string>{"op-1", "op-3"}));
  // Still known as applied: a phone's retry is not taken as new.
  EXPECT_EQ(mutate(token, upsert("op-2", "caisse_parking", record("op-2", "X"))).json(),
            Json({{"ok", true}, {"idempotent", true}, {"revision", revision()}}));
  // Acknowledging the rest brings the count to 0.
  acknowledged = acknowledge_lan_mutations(*runtime_, {"op-1", "op-3"}, 0, 0);
  EXPECT_EQ(acknowledged.text, R"({"ok":true,"restantes":0})");
  runtime_ = make_runtime();
  start();
  // After one more restart nothing comes back, so the acknowledgement itself was stored.
  EXPECT_TRUE(pull()["mutations"].empty());
}

TEST_F(SyncTest, AnAcknowledgementThatCannotBeWrittenKeepsTheChanges) {
  start();
  const std::string token = sign_in("gerant");
  ASSERT_EQ(mutate(token, upsert("op-1", "caisse_parking", record("k1", "X"))).status, 200);
  // The folder where the runtime keeps its state between runs.
  const auto state_folder = folder_ / "KAVORI" / "com.kavori.morvane";
  // The folder is moved away and a plain file put at its path, so storing the acknowledgement
  // cannot succeed.
  std::filesystem::rename(state_folder, folder_ / "ailleurs");
  std::ofstream(state_folder) << "a file where the folder should be";
  const LanOutcome refused = acknowledge_lan_mutations(*runtime_, {"op-1"}, 0, 0);
  EXPECT_FALSE(refused.ok);
  // The refusal carries a fixed message for the principal device.
  EXPECT_EQ(refused.text, "Enregistrement impossible sur l'appareil maître.");
  // A failed acknowledgement keeps the change pending, so it is handed over again.
  EXPECT_EQ(pull()["mutations"].size(), 1u);
}

// A change the server makes to `comptes` or `invitations` after the pull raises the generation:
// acknowledging the pulled generation leaves the flag up, so the change is not lost.
TEST_F(SyncTest, ListsStayChangedUntilTheirGenerationIsAcknowledged) {
  Json snapshot = sample_snapshot();
  // A second account still awaiting its first access, for the change that arrives between pull and
  // acknowledgement.
  Json second_newcomer = account("c-new2", "nouveau2", "operateur");
  second_newcomer["premier_acces"] = true;
  snapshot["comptes"].push_back(second_newcomer);
  // Two active invitations, so a second join can happen after the first has been pulled.
  snapshot["invitations"] =
      Json::array({Json{{"code", "111111"}, {"collaborateur_id", "c-gest"}, {"statut", "active"}},
                   Json{{"code", "222222"}, {"collaborateur_id", "c-oper"}, {"statut", "active"}}});
  start(snapshot);
  // A first access with fresh credentials changes the server's account list and raises its
  // generation.
  const auto first_access = [&](const std::string& who) {
    return post("/api/wifi/login", Json{{"identifiant", who},
                                        {"pin_hash_hex", "pin-" + who},
                                        {"mot_de_passe_hash_hex", "mdp-hash-" + who},
                                        {"nouveau_sel_hex", "s"},
                                        {"nouveau_pin_hash_hex", "p"},
                                        {"nouveau_mdp_hash_hex", "m"}})
        .status;
  };
  Json pulled = pull();
  // Nothing changed yet: both generations are 0 and no list is attached.
  EXPECT_EQ(pulled["comptes_generation"], 0);
  EXPECT_EQ(pulled["invitations_generation"], 0);
  EXPECT_TRUE(pulled["comptes_maj"].is_null());

  // One first access and one join change both lists, so both generations rise and both lists come
  // with the pull.
  ASSERT_EQ(first_access("nouveau"), 200);
  ASSERT_EQ(post("/api/wifi/rejoindre", Json{{"code", "111111"}}).status, 200);
  pulled = pull();
  const int comptes_seen = pulled["comptes_generation"];
  const int invitations_seen = pulled["invitations_generation"];
  EXPECT_GT(comptes_seen, 0);
  EXPECT_GT(invitations_seen, 0);
  EXPECT_TRUE(pulled["comptes_maj"].is_array());
  EXPECT_TRUE(pulled["invitations_maj"].is_array());

  // Meanwhile, before the acknowledgement: another first access and another join.
  ASSERT_EQ(first_access("nouveau2"), 200);
  ASSERT_EQ(post("/api/wifi/rejoindre", Json{{"code", "222222"}}).status, 200);
  // The generations acknowledged are the ones seen before the second first access and join, which
  // raised them again.
  ASSERT_TRUE(acknowledge_lan_mutations(*runtime_, {}, comptes_seen, invitations_seen).ok);
  pulled = pull();
  ASSERT_TRUE(pulled["comptes_maj"].is_array());
  ASSERT_TRUE(pulled["invitations_maj"].is_array());
  // Position 7 is the second newcomer appended to the sample's accounts; its first access shows in
  // the list still handed over.
  EXPECT_EQ(pulled["comptes_maj"][7]["premier_acces"], false);
  // The second invitation, used by the second join, is now reserved.
  EXPECT_EQ(pulled["invitations_maj"][1]["statut"], "reservee");

  // Acknowledging one list only clears that one; no generation clears nothing.
  ASSERT_TRUE(acknowledge_lan_mutations(*runtime_, {}, pulled["comptes_generation"].get<int>(),
                                        std::nullopt)
                  .ok);
  // The accounts list was acknowledged at its current generation and is cleared; invitations, not
  // named, stay.
  pulled = pull();
  EXPECT_TRUE(pulled["comptes_maj"].is_null());
  EXPECT_TRUE(pulled["invitations_maj"].is_array());
  // No generation for accounts leaves that flag untouched.
  ASSERT_TRUE(acknowledge_lan_mutations(*runtime_, {}, std::nullopt,
                                        pulled["invitations_generation"].get<int>())
                  .ok);
  EXPECT_TRUE(pull()["invitations_maj"].is_null());
}

// --- compression -----------------------------------------------------------------------------

std::string gunzip(const std::string& compressed) {
  // The zero-initialised stream lets zlib use its default allocators.
  z_stream stream{};
  // 15 is the largest window; adding 16 makes zlib accept only a gzip header and trailer.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return "<inflateInit2 failed>";
  std::string out;
  // zlib's input pointer is not const, though inflate only reads through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  int status = Z_OK;
  char chunk[65536];
  // Each pass fills at most 64 KiB. The loop ends at Z_STREAM_END or any error, including a stream
  // that stops early.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    // Only the bytes written in this pass are appended: buffer size minus what is still free.
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  inflateEnd(&stream);
  // Accepted only if the gzip stream ended and every input byte was used, so trailing bytes or a
  // cut stream are refused.
  return status == Z_STREAM_END && stream.avail_in == 0 ? out : "<not a whole gzip stream>";
}

// The server serves generated files of any size, so compression can be checked on both sides of
// its size limit.
class CompressionTest : public SyncTest {
 protected:
  LanStartSettings settings() override {
    LanStartSettings s = SyncTest::settings();
    // The previous lookup is captured by value and used for every other path.
    auto inner = s.server.files.find_file;
    s.server.files.find_file = [inner](std::string_view path) -> std::optional<StaticFile> {
      // "assets/n-<size>.js": a file of that many bytes.
      if (path.rfind("assets/n-", 0) == 0) {
        // Nine characters skip "assets/n-"; `stoul` stops at ".js", so "assets/n-1025.js" gives
        // 1025.
        const auto size = std::stoul(std::string(path.substr(9)));
        std::string text;
        // Appends "v0;v1;v2;..." until the size is reached, then cuts to exactly that many bytes.
        // The text repeats enough to compress well.
        for (std::size_t i = 0; text.size() < size; ++i) text += "v" + std::to_string(i) + ";";
        text.resize(size);
        return StaticFile{text, "application/javascript; charset=utf-8"};
      }
      return inner(path);
    };
    return s;
  }

  // A hand-built request, so the Accept-Encoding header is sent exactly as given, or not at all
  // when empty.
  HttpReply fetch(const std::string& target, const std::string& accept_encoding,
                  const std::string& token = {}, const std::string& method = "GET") {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.empty()) text += "Authorization: Bearer " + token + "\r\n";
    if (!accept_encoding.empty()) text += "Accept-Encoding: " + accept_encoding + "\r\n";
    text += "\r\n";
    return raw_request(port_, text);
  }
};

TEST(AcceptEncoding, ListsGzipWithAWeightAboveZero) {
  // Matching is case-insensitive on the whole token: weights of zero in any spelling refuse, and
  // any gzip entry with a weight above zero accepts, even after one with q=0. The wildcard, x-gzip
  // and look-alikes are not taken as gzip.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"gzip", true},
      {"GZip", true},
      {"gzip, deflate, br", true},
      {"br,gzip", true},
      {"deflate, gzip;q=0.5", true},
      {"gzip ; q=1", true},
      {"gzip;q=0.001", true},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"gzip;Q=0.", false},
      {"br, gzip;q=0, deflate", false},
      {"gzip;q=0, gzip", true},
      {"", false},
      {"identity", false},
      {"x-gzip", false},
      {"gzipped", false},
      {"*", false},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(accepts_gzip(value), expected) << value;
  }
}

TEST_F(CompressionTest, LargeAnswersAreGzippedForClientsThatAcceptIt) {
  Json snapshot = sample_snapshot();
  // 300 records make the snapshot large enough to be compressed.
  for (int i = 0; i < 300; ++i) {
    snapshot["tables"]["entrees_parking"].push_back(record("r" + std::to_string(i), "AA-1"));
  }
  start(snapshot);
  const std::string token = sign_in("gerant");
  struct Case {
    std::string target;
    std::string accept_encoding;
    bool compressed;
  };
  // Compression needs gzip accepted and a body over 1024 bytes: 1025 bytes compresses, 1024 does
  // not. The small info answer and an unchanged partial answer are sent as they are.
  const std::vector<Case> cases = {
      {"/api/wifi/snapshot", "gzip, deflate, br", true},
      {"/api/wifi/snapshot", "", false},
      {"/api/wifi/snapshot", "gzip;q=0", false},
      {"/api/wifi/snapshot", "br", false},
      {"/assets/n-5000.js", "gzip", true},
      {"/assets/n-1025.js", "gzip", true},
      {"/assets/n-1024.js", "gzip", false},
      {"/assets/n-5000.js", "", false},
      {"/api/wifi/info", "gzip", false},
      {"/api/wifi/snapshot?depuis=" + std::to_string(revision()), "gzip", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " / " + c.accept_encoding);
    // The same target without Accept-Encoding gives the uncompressed body for comparison.
    const HttpReply plain = fetch(c.target, "", token);
    const HttpReply reply = fetch(c.target, c.accept_encoding, token);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers.contains("content-encoding"), c.compressed);
    // Vary is sent only on a compressed answer.
    EXPECT_EQ(reply.headers.contains("vary"), c.compressed);
    // Content-Length always matches the body actually sent, compressed or not.
    EXPECT_EQ(std::stoul(reply.headers.at("content-length")), reply.body.size());
    if (c.compressed) {
      EXPECT_EQ(reply.headers.at("content-encoding"), "gzip");
      EXPECT_EQ(reply.headers.at("vary"), "Accept-Encoding");
      // A compressed answer must be smaller than the plain one, and must decompress to exactly it.
      EXPECT_LT(reply.body.size(), plain.body.size());
      EXPECT_EQ(gunzip(reply.body), plain.body);
    } else {
      EXPECT_EQ(reply.body, plain.body);
    }
  }
  // HEAD announces the compressed length and sends no body.
  const HttpReply head = fetch("/assets/n-5000.js", "gzip", {}, "HEAD");
  // The same asset fetched with GET, to know the compressed length HEAD must announce.
  const HttpReply full = fetch("/assets/n-5000.js", "gzip");
  EXPECT_EQ(head.headers.at("content-encoding"), "gzip");
  EXPECT_EQ(head.headers.at("content-length"), std::to_string(full.body.size()));
  EXPECT_TRUE(head.body.empty());
}

TEST(PublishedTables, APublicationAgainSharesTheTextsOfUnchangedRecords) {
  // Returns a null pointer when the table is absent, which the check on "u" below relies on.
  const auto table_of = [](const PublishedTables& tables, const std::string& name) {
    for (const auto& view : tables.views()) {
      if (view.name == name) return view.records;
    }
    return std::shared_ptr<const RecordList>();
  };
  // The base publication at revision 1; every case is built on it.
  const PublishedTables old = PublishedTables::from_text(
      R"({"t":[{"id":"a","v":1},{"id":"b","v":2},{"id":"c","v":3}]})", 1);
  const auto before = table_of(old, "t");
  struct Case {
    const char* name;
    const char* text;
    std::vector<bool> shared;  // per record of "t": the old text is the one held
  };
  // Texts are shared only by position: a record added in front shifts every position, so nothing
  // is shared. When the last record moves to another table, the first two are still shared.
  const std::vector<Case> cases = {
      {"same", R"({"t":[{"id":"a","v":1},{"id":"b","v":2},{"id":"c","v":3}]})", {true, true, true}},
      {"one changed",
       R"({"t":[{"id":"a","v":1},{"id":"b","v":9},{"id":"c","v":3}]})",
       {true, false, true}},
      {"one added in front",
       R"({"t":[{"id":"z"},{"id":"a","v":1},{"id":"b","v":2},{"id":"c","v":3}]})",
       {false, false, false, false}},
      {"last removed",
       R"({"t":[{"id":"a","v":1},{"id":"b","v":2}],"u":[{"id":"c","v":3}]})",
       {true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built with `old` as the table to compare against, so unchanged record texts can be taken
    // over.
    const PublishedTables next = PublishedTables::from_text(c.text, 2, old);
    // Sharing must never change what the tables read as.
    EXPECT_EQ(next.to_json(), Json::parse(c.text));
    const auto now = table_of(next, "t");
    ASSERT_EQ(now->size(), c.shared.size());
    for (std::size_t i = 0; i < c.shared.size(); ++i) {
      // A record beyond the old table's end has no old text to share.
      const bool same = i < before->size() && (*now)[i] == (*before)[i];
      EXPECT_EQ(same, c.shared[i]) << i;
    }
    if (const auto other = table_of(next, "u")) {
      // Record c has the same content in "u" yet must not be the same text, so `==` on these
      // elements compares which text is held, not its content.
      EXPECT_NE((*other)[0], (*before)[2]) << "another table's record is never taken";
    }
  }
}

// Null when the table is absent, so two absent tables compare equal.
std::shared_ptr<const RecordList> records_of(const PublishedTables& tables,
                                             const std::string& name) {
  for (const auto& view : tables.views()) {
    if (view.name == name) return view.records;
  }
  return nullptr;
}

// Every record of each table reported as changed since `revision` is parsed back to collect its
// `id`.
std::set<std::string> ids_changed_since(const PublishedTables& tables, std::uint64_t revision) {
  std::set<std::string> ids;
  for (const auto& view : tables.changed_since(revision)) {
    for (const auto& text : *view.records) ids.insert(Json::parse(*text)["id"].get<std::string>());
  }
  return ids;
}

// A table published again is compared with the one it replaces: when it comes back record for
// record the same, the old table (list, ids, index, revisions) is taken as it is; otherwise a new
// one is built from the first difference on, and the revisions and removals come out as if
// everything had been built anew.
TEST(PublishedTables, ATablePublishedAgainIsSharedUntilItsFirstDifference) {
  // Four records at revision 1; each case republishes "t" against it.
  const PublishedTables old = PublishedTables::from_text(
      R"({"t":[{"id":"a","v":1},{"id":"b","v":2},{"id":"c","v":3},{"id":"d","v":4}]})", 1);
  struct Case {
    const char* name;
    const char* records;  // the new "t"
    bool same_list;
    std::set<std::string> changed;  // stamped by the new publication
    std::set<std::string> removed;
  };
  const std::vector<Case> cases = {
      {"the same records",
       R"([{"id":"a","v":1},{"id":"b","v":2},{"id":"c","v":3},{"id":"d","v":4}])",
       true,
       {},
       {}},
      {"one changed in the middle",
       R"([{"id":"a","v":1},{"id":"b","v":9},{"id":"c","v":3},{"id":"d","v":4}])",
       false,
       {"b"},
       {}},
      {"the last one gone",
       R"([{"id":"a","v":1},{"id":"b","v":2},{"id":"c","v":3}])",
       false,
       {},
       {"d"}},
      {"one more at the end",
       R"([{"id":"a","v":1},{"id":"b","v":2},{"id":"c","v":3},{"id":"d","v":4},{"id":"e"}])",
       false,
       {"e"},
       {}},
      {"the same records in another order",
       R"([{"id":"d","v":4},{"id":"c","v":3},{"id":"b","v":2},{"id":"a","v":1}])",
       false,
       {},
       {}},
      {"one gone in the middle, one changed after it",
       R"([{"id":"a","v":1},{"id":"c","v":3},{"id":"d","v":5}])",
       false,
       {"d"},
       {"b"}},
      {"empty", R"([])", false, {}, {"a", "b", "c", "d"}},
  };
  // The "changed" set says which ids must get revision 2; every other id must keep 1, even in a
  // reordered table.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string(R"({"t":)") + c.records + "}";
    // Built at revision 0, then `carry_revisions` gives records equal to `old`'s their old
    // revision and stamps the others 2.
    PublishedTables next = PublishedTables::from_text(text, 0, old);
    next.carry_revisions(old, 2);
    EXPECT_EQ(next.to_json(), Json::parse(text));
    // True only when the whole list was taken over unchanged. A reordering builds a new list even
    // though no record changed.
    EXPECT_EQ(records_of(next, "t") == records_of(old, "t"), c.same_list);
    EXPECT_EQ(ids_changed_since(next, 1), c.changed);
    std::set<std::string> removed;
    // Removals since revision 1 hold only the ids that are gone.
    for (const auto& record : next.removed_since(1)) removed.insert(record.id);
    EXPECT_EQ(removed, c.removed);
    for (const auto& record : Json::parse(c.records)) {
      const std::string id = record["id"];
      // Every published record must be found by its `id` with its new content.
      EXPECT_EQ(next.find("t", id), record) << id;
      EXPECT_EQ(next.revision_of("t", id), c.changed.contains(id) ? 2U : 1U) << id;
    }
    for (const auto& id : c.removed) EXPECT_FALSE(next.find("t", id).has_value()) << id;
  }
  // The old tables are as they were, whatever the new ones became.
  EXPECT_EQ(old.to_json(), Json::parse(R"({"t":[{"id":"a","v":1},{"id":"b","v":2},)"
                                       R"({"id":"c","v":3},{"id":"d","v":4}]})"));
}

// Readers hold tables while the server changes its own: a change on either side of two sharing
// tables copies the table first and leaves the other as it was.
TEST(PublishedTables, AChangeToASharedTableLeavesTheOtherAsItWas) {
  // Two records at revision 1; each case changes one of two tables sharing this list.
  const char* text = R"({"t":[{"id":"a","v":1},{"id":"b","v":2}]})";
  struct Case {
    const char* name;
    std::function<void(PublishedTables&)> change;
  };
  const std::vector<Case> cases = {
      {"upsert of a held record",
       [](PublishedTables& t) {
         t.upsert("t", "a", Json{{"id", "a"}}, 3);
       }},
      {"upsert of a new record",
       [](PublishedTables& t) {
         t.upsert("t", "z", Json{{"id", "z"}}, 3);
       }},
      {"removal", [](PublishedTables& t) { t.remove("t", "b", 3); }},
      {"touch", [](PublishedTables& t) { t.touch("t", "b", 3); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool change_the_new_one : {true, false}) {
      // Rebuilt each time, so one case's change cannot leak into the next.
      PublishedTables old = PublishedTables::from_text(text, 1);
      PublishedTables next = PublishedTables::from_text(text, 0, old);
      // The same record list is held by both tables before the change.
      ASSERT_EQ(records_of(next, "t"), records_of(old, "t"));
      // Kept as a reader would hold it, to check it never changes afterwards.
      const auto held = records_of(old, "t");
      // Both sides are changed in turn, so neither the new nor the old table may write into the
      // shared list.
      PublishedTables& changed = change_the_new_one ? next : old;
      const PublishedTables& other = change_the_new_one ? old : next;
      c.change(changed);
      EXPECT_EQ(other.to_json(), Json::parse(text));
      // The untouched side keeps its revisions and reports no removals.
      EXPECT_EQ(other.revision_of("t", "a"), 1U);
      EXPECT_EQ(other.revision_of("t", "b"), 1U);
      EXPECT_TRUE(other.removed_since(0).empty());
      EXPECT_EQ(Json::parse(*(*held)[0]), Json::parse(R"({"id":"a","v":1})"))
          << "a list handed out never changes";
      EXPECT_EQ(held->size(), 2U);
    }
  }
}

// Lookups by `id` find the first record of an `id`; records without one are kept but not found;
// a removal takes every record of the `id`.
TEST(PublishedTables, RecordsAreFoundByTheirIdAsTheTableGrowsAndShrinks) {
  // Two records share id a, one has no id and one has an empty id; all are kept in the table.
  PublishedTables tables = PublishedTables::from_text(
      R"({"t":[{"id":"a","v":1},{"v":2},{"id":"a","v":3},{"id":"b","v":4},{"id":""}]})", 1);
  EXPECT_EQ(tables.find("t", "a"), Json::parse(R"({"id":"a","v":1})"));
  // An empty id is not looked up, so that record cannot be found by it.
  EXPECT_FALSE(tables.find("t", "").has_value());
  for (int i = 0; i < 2000; ++i) {
    const std::string id = "r" + std::to_string(i);
    // 2000 inserts at revision 2 grow the table well past its starting size.
    tables.upsert("t", id, Json{{"id", id}, {"n", i}}, 2);
  }
  // Both records of id a go: 5 + 2000 − 2 leaves 2003.
  tables.remove("t", "a", 3);
  EXPECT_EQ(tables.size("t"), 2003U);
  EXPECT_FALSE(tables.find("t", "a").has_value());
  EXPECT_EQ(tables.find("t", "b"), Json::parse(R"({"id":"b","v":4})"));
  for (int i = 0; i < 2000; ++i) {
    const std::string id = "r" + std::to_string(i);
    ASSERT_EQ(tables.find("t", id), (Json{{"id", id}, {"n", i}})) << id;
  }
  // b was never touched, so it keeps revision 1; the upserted records carry 2.
  EXPECT_EQ(tables.revision_of("t", "b"), 1U);
  EXPECT_EQ(tables.revision_of("t", "r7"), 2U);
  // Two records of a were removed, but one removal is reported for the id.
  ASSERT_EQ(tables.removed_since(2).size(), 1U);
  EXPECT_EQ(tables.removed_since(2)[0].id, "a");
  const Json all = tables.to_json()["t"];
  // Order is kept after the removal: the record without an id is now first and the empty-id one
  // third, after b.
  EXPECT_EQ(all[0], Json::parse(R"({"v":2})"));
  EXPECT_EQ(all[2], Json::parse(R"({"id":""})"));
}

TEST(SharedBody, IsGatheredAndCompressedOnceForAllTheAnswersSharingIt) {
  // Counts how often the shared part is gathered; atomic because the answers run on separate
  // threads.
  std::atomic<int> gathered{0};
  // 3000 records make the shared part large enough that compressing it matters.
  auto shared = std::make_shared<SharedBody>([&gathered](Pieces& pieces) {
    ++gathered;
    for (int i = 0; i < 3000; ++i) {
      pieces.emplace_back(",{\"id\":\"r" + std::to_string(i) + "\",\"plaque\":\"AB-123-CD\"}");
    }
  });
  // Eight answers on their own threads reach the shared part at the same time.
  constexpr int kAnswers = 8;
  std::vector<Response> answers(kAnswers);
  std::vector<std::string> plain(kAnswers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kAnswers; ++i) {
    threads.emplace_back([&, i] {
      // Each answer has its own head in front of the shared part, as each device its account.
      answers[i].body.emplace_back("{\"compte\":\"c-" + std::to_string(i) + "\"}");
      answers[i].shared = shared;
      // The plain text is taken before compression, to check each decompressed body against it.
      plain[i] = answers[i].body_text();
      compress_response(answers[i]);
    });
  }
  for (auto& thread : threads) thread.join();
  // However many answers share it, the shared part is gathered only once.
  EXPECT_EQ(gathered.load(), 1);
  for (int i = 0; i < kAnswers; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(answers[i].gzip);
    EXPECT_EQ(gunzip(answers[i].body_text()), plain[i]);
    // Each plain body differs from another, since each has its own head.
    EXPECT_NE(plain[i], plain[0 == i ? 1 : 0]);
    ASSERT_EQ(answers[i].body.size(), 3u);
    // The middle piece, the compressed shared part, is the same for every answer.
    EXPECT_EQ(answers[i].body[1], answers[0].body[1]) << "one compressed copy for all";
    // Compressed, each answer is under a quarter of its plain size.
    EXPECT_LT(answers[i].body_size(), plain[i].size() / 4);
  }
}

TEST_F(CompressionTest, FullAnswersOfOneRevisionAreSharedAndFollowEveryChange) {
  Json snapshot = sample_snapshot();
  for (int i = 0; i < 300; ++i) {
    snapshot["tables"]["entrees_parking"].push_back(record("r" + std::to_string(i), "AA-1"));
  }
  start(snapshot);
  // Two devices on different accounts, to check one shared answer does not mix up their account
  // blocks.
  const std::vector<std::pair<std::string, std::string>> devices = {
      {"gerant", sign_in("gerant")}, {"guichet", sign_in("guichet")}};
  const std::string& manager = devices[0].second;
  Json republished = snapshot;
  // One record changed and one removed, so the full publication step changes the tables in two
  // ways.
  republished["tables"]["entrees_parking"][5]["plaque"] = "ZZ-999-ZZ";
  republished["tables"]["entrees_parking"].erase(7);
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"start", [] {}},
      {"accepted upsert",
       [&] {
         ASSERT_EQ(mutate(manager, upsert("op-a", "entrees_parking", record("r1", "BB-2"))).status,
                   200);
       }},
      {"accepted delete",
       [&] {
         const Json removal = {
             {"op_uuid", "op-b"}, {"type", "delete"}, {"table", "entrees_parking"}, {"id", "r2"}};
         ASSERT_EQ(mutate(manager, removal).status, 200);
       }},
      {"full publication", [&] { publish(republished); }},
      {"partial publication",
       [&] {
         // A new record in another table, through a partial publication.
         publish_changes({{"tables", {{"tarifs_places", {record("p1", "—")}}}}});
       }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    step();
    Json tables;
    Json tombstones;
    {
      // Tables and tombstones are read under the runtime's mutex, so they come from one consistent
      // state.
      std::lock_guard lock(runtime_->mutex);
      tables = runtime_->state.tables.to_json();
      tombstones = runtime_->state.tombstones;
    }
    for (const auto& [who, token] : devices) {
      SCOPED_TRACE(who);
      const HttpReply plain = fetch("/api/wifi/snapshot", "", token);
      // Fetched twice, plain and gzip; both must describe the same state after each step.
      const HttpReply zipped = fetch("/api/wifi/snapshot", "gzip", token);
      ASSERT_EQ(zipped.headers.count("content-encoding"), 1u);
      EXPECT_EQ(gunzip(zipped.body), plain.body);
      const Json answer = plain.json();
      // The full answer follows every step: the current revision, this device's account, and the
      // tables and tombstones just read from the state.
      EXPECT_EQ(answer["revision"], revision());
      EXPECT_EQ(answer["compte"]["identifiant"], who);
      EXPECT_EQ(answer["tables"], tables);
      EXPECT_EQ(answer["tombstones"], tombstones);
    }
  }
}

}  // namespace
}  // namespace kavori::testing
