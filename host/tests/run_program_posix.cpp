/*
 * Runs one program with posix_spawn, with its standard input and output tied to two pipes and its
 * environment replaced by the given variables. The whole input is written and its pipe closed
 * before the output is read to end of file. The child is then reaped for its exit code. If a pipe
 * or the spawn fails, exit_code stays -1.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run_program.hpp"

namespace kavori::testing_support {

ProgramRun run_program(const std::string& program, const std::string& input,
                       const std::vector<std::pair<std::string, std::string>>& environment) {
  ProgramRun run;
  int to_child[2];
  int from_child[2];
  // O_CLOEXEC keeps every pipe end out of the child except the two dup2'd onto its stdin and
  // stdout.
  if (pipe2(to_child, O_CLOEXEC) != 0) return run;
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  std::vector<std::string> variables;
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  std::vector<char*> env;
  for (auto& variable : variables) env.push_back(variable.data());
  env.push_back(nullptr);
  std::string path = program;
  std::vector<char*> argv{path.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the child's ends: while it held from_child[1], the read loop below would
  // never reach end of file.
  close(to_child[0]);
  close(from_child[1]);
  if (spawned == 0 &&
      write(to_child[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    run.output = "(entrée non transmise)";
  }
  close(to_child[1]);
  char chunk[4096];
  ssize_t n;
  while ((n = read(from_child[0], chunk, sizeof chunk)) > 0) {
    run.output.append(chunk, static_cast<std::size_t>(n));
  }
  close(from_child[0]);
  if (spawned != 0) return run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace kavori::testing_support
