// kavori: the desktop host. Creates the LAN runtime, registers the commands, prepares the window
// context on a thread with a large stack, then runs the window on the main thread until it is
// closed. Reads no command line and no settings file.
#include <pthread.h>

#include <cstdio>
#include <functional>
#include <iostream>

#include "command_dispatcher.hpp"
#include "desktop_services.hpp"
#include "file_uploads.hpp"
#include "host_commands.hpp"
#include "window_shell.hpp"

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
constexpr int kContextFailureExitCode = 101;

void* run_function(void* data) {
  (*static_cast<std::function<void()>*>(data))();
  return nullptr;
}

// Runs `job` on a new thread with an 8 MiB stack and waits for it; false when no such thread
// could be created.
bool run_on_large_stack(std::function<void()> job) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  const bool created = pthread_attr_setstacksize(&attributes, kContextStackSize) == 0 &&
                       pthread_create(&thread, &attributes, &run_function, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!created) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace

int main() {
  kavori::WifiRuntime runtime;
  const auto desktop = kavori::make_system_desktop_services();
  kavori::CommandDispatcher dispatcher;
  kavori::register_host_commands(dispatcher, *desktop, runtime);

  kavori::ShellContextOutcome outcome;
  if (!run_on_large_stack([&outcome] { outcome = kavori::make_shell_context(); })) {
    std::cerr << "unable to create thread with 8MiB stack\n";
    return kContextFailureExitCode;
  }
  if (!outcome.context) {
    const std::string text = "KAVORI Morvane Pro ne peut pas démarrer : " + outcome.error + ".";
    std::cerr << text << "\n";
    kavori::show_start_failure(text);
    return kContextFailureExitCode;
  }

  // A save killed in the middle leaves its temporary file beside the document it was to become.
  outcome.context->on_instance_acquired = [&desktop] {
    kavori::remove_stale_document_temporaries(desktop->documents_folder());
  };
  auto shell = kavori::make_window_shell(std::move(*outcome.context), dispatcher);
  if (auto error = shell->run()) {
    std::cerr << "Erreur au démarrage de l'application KAVORI : " << *error << "\n";
    return 1;
  }
  return 0;
}
