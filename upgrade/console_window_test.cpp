#include "upgrade/console_window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/test_folder.h"
#include "upgrade/console.h"

namespace v3::console_window {
namespace {

struct window_case {
  const char* started = "";
  platform::console_facts console_facts;
  bool waits = false;
};

// How the program may have been started, as the console reports it.
constexpr window_case cases[] = {
    {"from Explorer: a console window of its own", {1, true, true, true}, true},
    {"from a command prompt, which shares the console", {2, true, true, true}, false},
    {"by a batch file in a command prompt", {3, true, true, true}, false},
    {"with no console at all", {0, false, false, false}, false},
    {"as a scheduled task: own console, hidden window", {1, false, true, true}, false},
    {"own console, output to a file or a pipe", {1, true, true, false}, false},
    {"own console, input from a file or a pipe", {1, true, false, true}, false},
    {"own console, both streams redirected", {1, true, false, false}, false},
    {"shared hidden console, streams redirected (a test run)", {2, false, false, false}, false},
};

TEST(ConsoleWindow, WaitsOnlyInAVisibleConsoleOfItsOwnThatItReadsAndWrites) {
  for (const window_case& c : cases) {
    EXPECT_EQ(should_wait(c.console_facts), c.waits) << c.started;
  }
}

// What the stand-in for waiting saw: how often it was called, and what the
// console had handed over by then (it writes straight to the descriptor, so
// that is in the file at once).
const testing::test_folder& console_files() {
  static const testing::test_folder folder;
  return folder;
}
std::string watched_name;
int waits = 0;
std::string shown_before_wait;

std::string shown() {
  const testing::bytes file = console_files().read(watched_name);
  return std::string(file.begin(), file.end());
}

void record_wait() {
  ++waits;
  shown_before_wait = shown();
}

// The prompt goes below the run's output, which stays whole (the last
// progress line is not overwritten), and is handed over before the wait
// begins (the console buffers it off a terminal); when the program does not
// wait nothing at all is added.
TEST(ConsoleWindow, PromptIsShownBelowTheRunBeforeTheWaitAndOnlyThen) {
  int number = 0;
  for (const window_case& c : cases) {
    SCOPED_TRACE(c.started);
    watched_name = "console" + std::to_string(++number) + ".txt";
    std::FILE* stream = console_files().stream(watched_name);
    ASSERT_NE(stream, nullptr);
    waits = 0;
    shown_before_wait.clear();
    {
      char buffer[256];
      console out(testing::descriptor_of(stream), false, buffer, sizeof buffer);
      out.message("Converting...");
      out.progress(12, 12);
      keep_open_until_key(out, c.console_facts, record_wait);
    }
    std::fclose(stream);
    if (c.waits) {
      EXPECT_EQ(waits, 1);
      EXPECT_EQ(shown_before_wait, "Converting...\n012/012\r\nPress a key to close this window.\n");
    } else {
      EXPECT_EQ(waits, 0);
      EXPECT_EQ(shown(), "Converting...\n012/012\r");
    }
  }
}

// Run by a test runner, the program's streams are pipes or files: whatever
// the system reports, it must not decide to wait.
TEST(ConsoleWindow, DoesNotWaitWhenRunByTheTests) {
#ifndef _WIN32
  GTEST_SKIP() << "only Windows reports a console of the program's own; elsewhere the facts "
                  "are fixed: no console";
#else
  const platform::console_facts here = platform::own_console_facts();
  EXPECT_FALSE(should_wait(here)) << "processes " << here.processes << ", window visible "
                                  << here.window_visible << ", input " << here.input_is_console
                                  << ", output " << here.output_is_console;
#endif
}

}  // namespace
}  // namespace v3::console_window
