// Keeping the program's own console window open, on Windows: the facts come
// from the console's process list, its window, and the handles behind the C
// library's standard input and output, which are what the program reads and
// writes (after prepare_process, a closed one is the null device).
#include "platform/console_window_facts.h"
#include "platform/windows_common.h"

namespace v3::platform {
namespace {

// Each call succeeds only on its own kind of console handle: the input
// buffer's event count, the screen buffer's layout.
bool is_console_input(HANDLE handle) {
  DWORD events = 0;
  return GetNumberOfConsoleInputEvents(handle, &events) != 0;
}

bool is_console_output(HANDLE handle) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  return GetConsoleScreenBufferInfo(handle, &info) != 0;
}

// Keys that are only held with others, or only switch a mode: pressing one
// of them (Alt on the way to Alt-Tab, say) is not an answer.
bool is_modifier(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

}  // namespace

console_facts own_console_facts() {
  console_facts result;
  // The list itself is not needed, only its length, which is returned even
  // when it does not fit; 0 means no console.
  DWORD list[2];
  result.processes = GetConsoleProcessList(list, 2);
  const HWND window = GetConsoleWindow();
  result.window_visible = window != nullptr && IsWindowVisible(window) != 0;
  result.input_is_console = is_console_input(handle_of(0));
  result.output_is_console = is_console_output(handle_of(1));
  return result;
}

void wait_for_key() {
  const HANDLE input = handle_of(0);
  // Without processed input Ctrl-C arrives as a key like any other, instead
  // of ending the process with a status other than 0.
  DWORD mode = 0;
  const bool has_mode = GetConsoleMode(input, &mode) != 0;
  if (has_mode) (void)SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT));
  // Keys pressed while the run went on are not an answer to the prompt.
  (void)FlushConsoleInputBuffer(input);
  INPUT_RECORD record;
  DWORD read = 0;
  while (ReadConsoleInputA(input, &record, 1, &read) != 0 && read == 1) {
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        !is_modifier(record.Event.KeyEvent.wVirtualKeyCode))
      break;
  }
  if (has_mode) (void)SetConsoleMode(input, mode);
}

}  // namespace v3::platform
