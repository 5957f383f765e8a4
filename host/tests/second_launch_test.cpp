/*
 * Checks settle_second_launch, the choice made by a start that finds another window holding the
 * data folder. Each of its SecondLaunchSteps is replaced by a scripted lambda. Each Case row
 * queues the holder's answers and the person's choices, fixes the ending a hung holder gets and
 * says whether the folder is free afterwards. It also states the expected outcome: whether an
 * instance is returned, how often each step ran and what text the person was shown. The lambdas
 * count their calls and record the told and logged text, and these are compared with the row.
 */
#include "second_launch.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace kavori {
namespace {

using testing_support::TempFolder;
using Ending = SingleInstance::Ending;

// These are the three kinds of answer: a holder that presented its window, one that stayed silent
// until the wait ran out, and none reached because the connection was refused.
SingleInstance::Answer presented() {
  return {true, false, {}};
}
SingleInstance::Answer silent() {
  return {false, true, "Délai d'attente dépassé"};
}
SingleInstance::Answer unreachable() {
  return {false, false, "Connexion refusée"};
}

struct Case {
  const char* name;
  std::vector<SingleInstance::Answer> answers;
  std::vector<HungChoice> choices;
  SingleInstance::EndResult ending;
  bool folder_freed;
  // What the start does, and what it asked and said on the way.
  bool goes_on_as_window;
  // These are the expected numbers of calls to ask_holder, ask_person and end_holder.
  int asks;
  int questions;
  int endings;
  std::string told;  // empty: nothing told
};

// For example, the second row queues silent, silent, presented with the choices wait, wait. The
// holder is asked three times and the person twice, nothing is ended and no instance is returned.
const Case kCases[] = {
    {"the open window comes forward", {presented()}, {}, {}, false, false, 1, 0, 0, ""},
    {"the person waits, then the window answers",
     {silent(), silent(), presented()},
     {HungChoice::wait, HungChoice::wait},
     {},
     false,
     false,
     3,
     2,
     0,
     ""},
    {"the person closes the hung window and this start takes over",
     {silent()},
     {HungChoice::close_holder},
     {Ending::ended, {}},
     true,
     true,
     1,
     1,
     1,
     ""},
    {"the program holding the folder is not this one: it is left alone",
     {silent()},
     {HungChoice::close_holder},
     {Ending::not_this_program, {}},
     true,
     false,
     1,
     1,
     1,
     "L'application ouverte n'a pas été fermée : le programme qui occupe ses données n'est pas "
     "KAVORI Morvane Pro. Fermez-le vous-même, puis rouvrez l'application."},
    {"the hung window cannot be ended",
     {silent()},
     {HungChoice::close_holder},
     {Ending::failed, "Opération non permise"},
     true,
     false,
     1,
     1,
     1,
     "L'application ouverte n'a pas pu être fermée (Opération non permise). Fermez-la vous-même, "
     "puis rouvrez l'application."},
    {"ended, but its data stay held",
     {silent()},
     {HungChoice::close_holder},
     {Ending::ended, {}},
     false,
     false,
     1,
     1,
     1,
     "L'application ouverte n'a pas pu être fermée (ses données sont encore occupées). Fermez-la "
     "vous-même, puis rouvrez l'application."},
    {"the person dismisses the question",
     {silent()},
     {HungChoice::give_up},
     {},
     true,
     false,
     1,
     1,
     0,
     ""},
    {"nobody answers and the folder has just been freed",
     {unreachable()},
     {},
     {},
     true,
     true,
     1,
     0,
     0,
     ""},
    {"nobody answers and the folder stays held",
     {unreachable()},
     {},
     {},
     false,
     false,
     1,
     0,
     0,
     "KAVORI Morvane Pro est déjà ouvert sur ce compte (sa fenêtre n'a pas pu être appelée : "
     "Connexion refusée)."},
};

TEST(SecondLaunch, WhatAStartDoesWhenTheWindowIsAlreadyOpen) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::deque<SingleInstance::Answer> answers(c.answers.begin(), c.answers.end());
    std::deque<HungChoice> choices(c.choices.begin(), c.choices.end());
    int asks = 0;
    int questions = 0;
    int endings = 0;
    std::vector<std::string> told;
    std::vector<std::string> logged;
    SecondLaunchSteps steps;
    steps.ask_holder = [&] {
      ++asks;
      // An empty queue means the code asked more often than the row allows. After the failure is
      // reported, presented is returned so the call can still end.
      if (answers.empty()) {
        ADD_FAILURE() << "asked the holder once too often";
        return presented();
      }
      auto answer = answers.front();
      answers.pop_front();
      return answer;
    };
    steps.ask_person = [&] {
      ++questions;
      if (choices.empty()) {
        ADD_FAILURE() << "asked the person once too often";
        return HungChoice::give_up;
      }
      auto choice = choices.front();
      choices.pop_front();
      return choice;
    };
    steps.end_holder = [&] {
      ++endings;
      return c.ending;
    };
    // A freed folder is modelled by really taking the lock in a fresh temporary folder. A held one
    // is modelled by returning null.
    steps.take_instance = [&]() -> std::unique_ptr<SingleInstance> {
      if (!c.folder_freed) return nullptr;
      return SingleInstance::acquire(folder.path(), {});
    };
    steps.tell = [&](const std::string& text) { told.push_back(text); };
    steps.log = [&](const std::string& line) { logged.push_back(line); };

    const auto instance = settle_second_launch(steps);
    EXPECT_EQ(instance != nullptr, c.goes_on_as_window);
    EXPECT_EQ(asks, c.asks);
    EXPECT_EQ(questions, c.questions);
    EXPECT_EQ(endings, c.endings);
    if (c.told.empty()) {
      // gtest only evaluates told.front() when the expectation fails, that is, when told is not
      // empty.
      EXPECT_TRUE(told.empty()) << told.front();
    } else {
      EXPECT_EQ(told, std::vector<std::string>{c.told});
      // What the person is told is in the log too.
      EXPECT_EQ(logged.back(), c.told);
    }
    // When the last queued answer reached the holder, the last log line must be
    // kHolderPresentedText. When the person was asked, the first log line must be kHungWindowText.
    if (c.answers.back().reached) {
      EXPECT_EQ(logged.back(), kHolderPresentedText);
    }
    if (c.questions > 0) {
      EXPECT_EQ(logged.front(), kHungWindowText);
    }
  }
}

}  // namespace
}  // namespace kavori
