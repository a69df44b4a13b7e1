#include "upgrade/console_window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/scratch_stream.h"
#include "upgrade/console.h"

namespace v3::console_window {
namespace {

struct window_case {
  const char* started = "";
  facts console_facts;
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
// console's stream held by then.
std::FILE* watched_stream = nullptr;
int waits = 0;
std::string shown_before_wait;

void record_wait() {
  ++waits;
  shown_before_wait = testing::written_so_far(watched_stream);
}

// The prompt goes below the run's output, which stays whole (the last
// progress line is not overwritten), and is on the stream before the wait
// begins (the console buffers it off a terminal); when the program does not
// wait nothing at all is added.
TEST(ConsoleWindow, PromptIsShownBelowTheRunBeforeTheWaitAndOnlyThen) {
  for (const window_case& c : cases) {
    SCOPED_TRACE(c.started);
    watched_stream = testing::scratch_stream();
    ASSERT_NE(watched_stream, nullptr);
    waits = 0;
    shown_before_wait.clear();
    {
      char buffer[256];
      console out(testing::descriptor_of(watched_stream), false, buffer, sizeof buffer);
      out.message("Converting...");
      out.progress(12, 12);
      keep_open_until_key(out, c.console_facts, record_wait);
    }
    if (c.waits) {
      EXPECT_EQ(waits, 1);
      EXPECT_EQ(shown_before_wait, "Converting...\n012/012\r\nPress a key to close this window.\n");
    } else {
      EXPECT_EQ(waits, 0);
      EXPECT_EQ(testing::written_so_far(watched_stream), "Converting...\n012/012\r");
    }
    std::fclose(watched_stream);
  }
}

// Run by a test runner, the program's streams are pipes or files: whatever
// the system reports, it must not decide to wait.
TEST(ConsoleWindow, DoesNotWaitWhenRunByTheTests) {
  const facts here = own_console_facts();
  EXPECT_FALSE(should_wait(here)) << "processes " << here.processes << ", window visible "
                                  << here.window_visible << ", input " << here.input_is_console
                                  << ", output " << here.output_is_console;
}

}  // namespace
}  // namespace v3::console_window
