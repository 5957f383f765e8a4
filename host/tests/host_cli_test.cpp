/*
 * Drives the built kavori-host-cli as a child process: it writes newline-separated JSON commands
 * to the program's standard input and checks the JSON answer on each output line. run_cli hands
 * the input and a two-variable environment to run_program, then parses every output line into a
 * CliRun. cli_documents predicts where a save lands, so a test can clear that file before and
 * after the run. The tests check that answers come one per command line, in input order; that bad
 * commands get an error without stopping the process; and that empty input ends with exit code 0
 * and no answers.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "kavori/common/folders.hpp"
#include "kavori/common/utf8_paths.hpp"
#include "run_program.hpp"
#include "test_support.hpp"

namespace kavori {
namespace {

// The exit code keeps -1 when run_program reports none.
struct CliRun {
  std::vector<nlohmann::json> lines;
  int exit_code = -1;
};

// Runs the real kavori-host-cli with HOME set to `home`, feeds it `input` and collects its
// answer lines until it exits at the end of its input.
CliRun run_cli(const std::string& input, const std::filesystem::path& home) {
  const auto run = testing_support::run_program(
      KAVORI_HOST_CLI_PATH, input, {{"HOME", path_to_utf8(home)}, {"PATH", "/usr/bin:/bin"}});
  CliRun cli;
  cli.exit_code = run.exit_code;
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) cli.lines.push_back(nlohmann::json::parse(line));
  return cli;
}

// Where the CLI saves: HOME's Documents on Linux (no user-dirs set up there), the shell's
// Documents folder on Windows.
std::filesystem::path cli_documents(const std::filesystem::path& home) {
#ifdef _WIN32
  (void)home;
  return known_folder(KnownFolder::documents).value_or(std::filesystem::path());
#else
  return home / "Documents";
#endif
}

// Seven answers come for seven command lines. The blank line after the second command gets no
// answer, and the last line is still answered although it has no trailing newline.
TEST(HostCli, AnswersOneLinePerCommandInOrder) {
  testing_support::TempFolder home;
  const std::string input =
      R"({"cmd":"enregistrer_fichier_local","args":{"dossierApp":"KAVORI","nomFichier":"r.txt","contenuBase64":"QUJD","ouvrirApres":false}})"
      "\n"
      R"({"cmd":"ouvrir_url_externe","args":{"url":"http://wa.me/1"}})"
      "\n\n"
      R"({"cmd":"inconnue","args":{}})"
      "\n"
      "pas du json\n"
      R"({"args":{}})"
      "\n"
      R"({"cmd":"enregistrer_fichier_local","args":{"dossierApp":"KAVORI"}})"
      "\n"
      R"({"cmd":"enregistrer_fichier_local","args":{"dossierApp":"KAVORI","nomFichier":"r.txt","contenuBase64":"QUJ*","ouvrirApres":false}})";
  const auto saved_path = cli_documents(home.path()) / "KAVORI" / "r.txt";
  // On Windows this is the real Documents folder, so a file left by an earlier run is removed
  // first.
  std::filesystem::remove(saved_path);
  auto run = run_cli(input, home.path());
  EXPECT_EQ(run.exit_code, 0);
  const auto saved = path_to_utf8(saved_path);
  const std::vector<nlohmann::json> expected{
      {{"ok", true}, {"result", saved}},
      {{"ok", false},
       {"error",
        "Ouverture refusée : seule l'ouverture de WhatsApp par l'utilisateur est autorisée."}},
      {{"ok", false}, {"error", "Commande inconnue : inconnue"}},
      {{"ok", false}, {"error", "Message de commande illisible : un objet JSON est attendu"}},
      {{"ok", false}, {"error", "Commande hôte invalide : le nom doit être un texte"}},
      {{"ok", false},
       {"error", "Commande enregistrer_fichier_local : argument manquant « nomFichier »"}},
      {{"ok", false}, {"error", "Caractère base64 invalide"}},
  };
  EXPECT_EQ(run.lines, expected);
  // The last command uses the same file name, but its invalid base64 is refused without replacing
  // what the first command wrote.
  EXPECT_EQ(testing_support::read_file(saved_path), "ABC");
  std::filesystem::remove(saved_path);
}

// Arguments nested 100 000 deep once crashed the process while they were copied.
TEST(HostCli, RefusesDeeplyNestedArgumentsAndGoesOn) {
  testing_support::TempFolder home;
  // 100000 opening brackets, then as many closing ones, go far past the 64-level limit named in
  // the expected error. The shallow line after them shows the process still answers, with a type
  // error for [[1]].
  const std::size_t depth = 100000;
  const std::string deep = R"({"cmd":"ouvrir_url_externe","args":{"url":)" +
                           std::string(depth, '[') + std::string(depth, ']') + "}}\n";
  const std::string shallow = R"({"cmd":"ouvrir_url_externe","args":{"url":[[1]]}})";
  auto run = run_cli(deep + shallow + "\n", home.path());
  EXPECT_EQ(run.exit_code, 0);
  const std::vector<nlohmann::json> expected{
      {{"ok", false},
       {"error", "Commande hôte refusée : arguments imbriqués sur plus de 64 niveaux"}},
      {{"ok", false},
       {"error", "Commande ouvrir_url_externe : l'argument « url » doit être un texte"}},
  };
  EXPECT_EQ(run.lines, expected);
}

TEST(HostCli, ExitsAtEndOfInputWithoutAnswering) {
  testing_support::TempFolder home;
  auto run = run_cli("", home.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.lines.empty());
}

}  // namespace
}  // namespace kavori
