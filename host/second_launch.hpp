#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "single_instance.hpp"

namespace kavori {

// What a start does when the data folder's window is already open: it asks that window to come
// forward and ends; when the window does not answer (its program is hung), it asks the person
// whether to wait for it or to close it and go on as the window itself.

// The question about a window that does not answer, as every shell shows it.
inline constexpr const char* kHungWindowTitle = "KAVORI Morvane Pro ne répond pas";
inline constexpr const char* kHungWindowText =
    "KAVORI Morvane Pro est déjà ouvert mais ne répond pas.";
inline constexpr const char* kHungWindowDetail =
    "Vous pouvez attendre qu'il réponde de nouveau, ou fermer l'application ouverte pour en "
    "ouvrir une nouvelle. Ce qui n'était pas encore enregistré dans la fenêtre ouverte sera "
    "perdu.";
inline constexpr const char* kWaitLabel = "Attendre";
inline constexpr const char* kCloseHolderLabel = "Fermer l'application ouverte";

// Printed when the open window came forward.
inline constexpr const char* kHolderPresentedText =
    "KAVORI Morvane Pro est déjà ouvert : sa fenêtre passe au premier plan.";
// When the open window could not be called at all.
std::string holder_unreachable_text(const std::string& reason);
// When the person chose to close it and it could not be.
std::string holder_not_ended_text(const SingleInstance::EndResult& result);

// `give_up`: the person dismissed the question; this start ends and leaves the open one be.
enum class HungChoice { wait, close_holder, give_up };

// The steps the decision uses: the real ones, or a test's.
struct SecondLaunchSteps {
  std::function<SingleInstance::Answer()> ask_holder;
  std::function<HungChoice()> ask_person;
  std::function<SingleInstance::EndResult()> end_holder;
  // The instance once the holder has gone (it may take a moment to let go); null when still held.
  std::function<std::unique_ptr<SingleInstance>()> take_instance;
  // Tells the person why this start ends (a dialog where there is a display; the text is in the
  // log already).
  std::function<void(const std::string&)> tell;
  // A line for the program's log.
  std::function<void(const std::string&)> log;
};

// The instance when this start goes on as the window; null when it ends.
std::unique_ptr<SingleInstance> settle_second_launch(const SecondLaunchSteps& steps);

// The real steps for a data folder. `on_present` is the instance's own request handler, should
// this start become the window; `ask_person` and `tell` are the shell's dialogs.
SecondLaunchSteps second_launch_steps(const std::filesystem::path& data_folder,
                                      SingleInstance::PresentRequest on_present,
                                      std::function<HungChoice()> ask_person,
                                      std::function<void(const std::string&)> tell);

// How long a start waits for the open window to answer before asking the person.
inline constexpr std::chrono::milliseconds kHolderAnswerWait{4000};

}  // namespace kavori
