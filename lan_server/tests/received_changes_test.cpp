// What becomes of a device's changes: records sent through the mutate route are checked against
// the registers' rules the principal device published (the cases are shared with the page's own
// check, ui/core/record-check.test.ts), and the changes the principal device did not take are told
// to the account that sent them.
#include <string>
#include <vector>

#include "lan_test_support.hpp"
#include "received_records.hpp"

namespace kavori::testing {
namespace {

using RecordCheckTest = LanServerTest;

Json upsert(const std::string& op, const std::string& table, Json record) {
  return Json{{"op_uuid", op}, {"type", "upsert"}, {"table", table}, {"record", std::move(record)}};
}

// A case's record, with a member made as long as the case asks.
Json case_record(const Json& c) {
  Json record = c["record"];
  if (c.contains("gonfler")) {
    record[c["gonfler"]["membre"].get<std::string>()] =
        std::string(c["gonfler"]["longueur"].get<std::size_t>(), 'x');
  }
  return record;
}

std::uint64_t revision_of(const HttpReply& info) {
  return info.json()["revision"].get<std::uint64_t>();
}

TEST_F(RecordCheckTest, EveryReceivedRecordIsCheckedAgainstItsRegister) {
  const Json fixture = Json::parse(kReceivedRecordsJson);
  Json snapshot = sample_snapshot();
  snapshot["regles_enregistrements"] = fixture["regles"];
  start(snapshot);
  const std::string token = sign_in("guichet");
  int op = 0;
  for (const auto& c : fixture["cas"]) {
    const std::string name = c["nom"].get<std::string>();
    const std::uint64_t before = revision_of(get("/api/wifi/info"));
    const HttpReply reply =
        mutate(token, upsert("op-" + std::to_string(op++), c["table"], case_record(c)));
    if (c.contains("erreur")) {
      EXPECT_EQ(reply.status, 400) << name;
      EXPECT_EQ(reply.erreur(), c["erreur"].get<std::string>()) << name;
      EXPECT_EQ(revision_of(get("/api/wifi/info")), before) << name;
      continue;
    }
    ASSERT_EQ(reply.status, 200) << name << ": " << reply.body;
    const Json stored = reply.json()["record"];
    for (const auto& [key, value] : c["attendu"].items()) {
      EXPECT_EQ(stored[key], value) << name << " / " << key;
    }
  }
  // What a device reads back is the checked record, never what was sent.
  const Json tables = get("/api/wifi/snapshot", token).json()["tables"];
  for (const auto& record : tables["tarifs_places"]) {
    if (record["id"] == "zone-1") EXPECT_EQ(record["marge_unitaire"], -50);
  }
}

TEST_F(RecordCheckTest, MisshapenRulesAreIgnoredAndTheLastGoodOnesKept) {
  const Json fixture = Json::parse(kReceivedRecordsJson);
  Json snapshot = sample_snapshot();
  snapshot["regles_enregistrements"] = fixture["regles"];
  start(snapshot);
  Json misshapen = sample_snapshot();
  misshapen["regles_enregistrements"] = Json{{"membres", "id"}};
  ASSERT_TRUE(publish_lan_snapshot(*runtime_, dump_json(misshapen)).ok);
  const std::string token = sign_in("guichet");
  const HttpReply reply =
      mutate(token, upsert("op-x", "entrees_parking", Json{{"id", "x"}, {"quantite", "deux"}}));
  EXPECT_EQ(reply.status, 400);
}

TEST_F(RecordCheckTest, ChangesNotTakenAreToldToTheirAuthorOnly) {
  Json snapshot = sample_snapshot();
  const Json mine = {{"op_uuid", "op-a"},
                     {"utilisateur", "guichet"},
                     {"table", "entrees_parking"},
                     {"id", "t1"},
                     {"message", "Mise de côté."}};
  const Json theirs = {{"op_uuid", "op-b"},
                       {"utilisateur", "gerant"},
                       {"table", "entrees_parking"},
                       {"id", "t1"},
                       {"message", "Refusée."}};
  snapshot["operations_refusees"] = Json::array({mine, theirs});
  start(snapshot);
  struct Case {
    std::string who;
    Json expected;  // null: the member is left out
  };
  const std::vector<Case> cases = {
      {"guichet", Json::array({mine})},
      {"gerant", Json::array({theirs})},
      {"lecteur1", Json()},
  };
  for (const auto& c : cases) {
    const std::string token = sign_in(c.who);
    const Json full = get("/api/wifi/snapshot", token).json();
    const auto revision = full["revision"].get<std::uint64_t>();
    const Json partial = get("/api/wifi/snapshot?depuis=" + std::to_string(revision), token).json();
    for (const Json& answer : {full, partial}) {
      if (c.expected.is_null()) {
        EXPECT_FALSE(answer.contains("operations_refusees")) << c.who;
      } else {
        EXPECT_EQ(answer["operations_refusees"], c.expected) << c.who;
      }
    }
  }
  // A partial publication replaces the list.
  ASSERT_TRUE(
      publish_lan_changes(*runtime_, dump_json(Json{{"operations_refusees", Json::array()}})).ok);
  EXPECT_FALSE(
      get("/api/wifi/snapshot", sign_in("guichet")).json().contains("operations_refusees"));
}

}  // namespace
}  // namespace kavori::testing
