#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "test_support.hpp"

namespace kavori {
namespace {

struct CliRun {
  std::vector<nlohmann::json> lines;
  int exit_code = -1;
};

// Runs the real kavori-host-cli with HOME set to `home`, feeds it `input` and collects its
// answer lines until it exits at the end of its input.
CliRun run_cli(const std::string& input, const std::filesystem::path& home) {
  int to_child[2];
  int from_child[2];
  EXPECT_EQ(pipe2(to_child, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(from_child, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  const std::string home_var = "HOME=" + home.string();
  const std::string path_var = "PATH=/usr/bin:/bin";
  std::vector<char*> env{const_cast<char*>(home_var.c_str()), const_cast<char*>(path_var.c_str()),
                         nullptr};
  std::string program = KAVORI_HOST_CLI_PATH;
  std::vector<char*> argv{program.data(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  close(from_child[1]);
  EXPECT_EQ(write(to_child[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(to_child[1]);
  std::string out;
  char chunk[4096];
  ssize_t n;
  while ((n = read(from_child[0], chunk, sizeof chunk)) > 0)
    out.append(chunk, static_cast<std::size_t>(n));
  close(from_child[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  CliRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) run.lines.push_back(nlohmann::json::parse(line));
  return run;
}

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
  auto run = run_cli(input, home.path());
  EXPECT_EQ(run.exit_code, 0);
  const auto saved = (home.path() / "Documents" / "KAVORI" / "r.txt").string();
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
  EXPECT_EQ(testing_support::read_file(saved), "ABC");
}

// Arguments nested 100 000 deep once crashed the process while they were copied.
TEST(HostCli, RefusesDeeplyNestedArgumentsAndGoesOn) {
  testing_support::TempFolder home;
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
