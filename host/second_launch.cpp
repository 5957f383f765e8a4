/*
 * Decides what a start does when its data folder is already held. settle_second_launch runs the
 * injected steps in a loop: it asks the holder to come forward, asks the person when the holder is
 * silent, ends the holder on request and then takes the lock. It returns an instance only when
 * this start is to go on as the window. second_launch_steps wires those steps to SingleInstance
 * calls, copying the data folder into each callable so they outlive the arguments.
 */
#include "second_launch.hpp"

#include <iostream>
#include <thread>
#include <utility>

namespace kavori {

std::string holder_unreachable_text(const std::string& reason) {
  return "KAVORI Morvane Pro est déjà ouvert sur ce compte (sa fenêtre n'a pas pu être appelée : " +
         reason + ").";
}

std::string holder_not_ended_text(const SingleInstance::EndResult& result) {
  if (result.ending == SingleInstance::Ending::not_this_program) {
    return "L'application ouverte n'a pas été fermée : le programme qui occupe ses données n'est "
           "pas KAVORI Morvane Pro. Fermez-le vous-même, puis rouvrez l'application.";
  }
  return "L'application ouverte n'a pas pu être fermée (" + result.reason +
         "). Fermez-la vous-même, puis rouvrez l'application.";
}

std::unique_ptr<SingleInstance> settle_second_launch(const SecondLaunchSteps& steps) {
  const auto tell = [&steps](const std::string& text) {
    steps.log(text);
    steps.tell(text);
  };
  for (;;) {
    const SingleInstance::Answer answer = steps.ask_holder();
    if (answer.reached) {
      steps.log(kHolderPresentedText);
      return nullptr;
    }
    // Not silent means the request failed outright rather than timing out. The holder may already
    // be gone, so one attempt at the lock is made before giving up.
    if (!answer.silent) {
      // Nobody took the request: the holder may have just ended, leaving the folder free.
      if (auto instance = steps.take_instance()) return instance;
      tell(holder_unreachable_text(answer.reason));
      return nullptr;
    }
    steps.log(kHungWindowText);
    const HungChoice choice = steps.ask_person();
    // Waiting loops back to a fresh request, which in the real steps again waits up to
    // kHolderAnswerWait.
    if (choice == HungChoice::wait) continue;
    if (choice == HungChoice::give_up) return nullptr;
    const SingleInstance::EndResult ended = steps.end_holder();
    if (ended.ending != SingleInstance::Ending::ended) {
      tell(holder_not_ended_text(ended));
      return nullptr;
    }
    if (auto instance = steps.take_instance()) {
      steps.log("KAVORI Morvane Pro : l'application ouverte qui ne répondait pas a été fermée.");
      return instance;
    }
    // The holder ended but the lock never came free within take_instance's retries, so this is
    // reported as a failure with a fixed reason.
    tell(holder_not_ended_text(
        {SingleInstance::Ending::failed, "ses données sont encore occupées"}));
    return nullptr;
  }
}

SecondLaunchSteps second_launch_steps(const std::filesystem::path& data_folder,
                                      SingleInstance::PresentRequest on_present,
                                      std::function<HungChoice()> ask_person,
                                      std::function<void(const std::string&)> tell) {
  SecondLaunchSteps steps;
  steps.ask_holder = [data_folder] {
    return SingleInstance::ask_holder_to_present(data_folder, kHolderAnswerWait);
  };
  steps.ask_person = std::move(ask_person);
  steps.end_holder = [data_folder] { return SingleInstance::end_holder(data_folder); };
  steps.take_instance = [data_folder, on_present]() -> std::unique_ptr<SingleInstance> {
    // An ended holder's lock goes with its last descriptor, a moment after the process.
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (auto instance = SingleInstance::acquire(data_folder, on_present)) return instance;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
  };
  steps.tell = std::move(tell);
  steps.log = [](const std::string& line) { std::cerr << line << "\n"; };
  return steps;
}

}  // namespace kavori
