#include "upgrade/staged_file.h"

#include "upgrade/platform.h"

namespace v3 {

std::FILE* begin_staged_file(const char* temp_name) {
  // A leftover is ours: only this program writes under the temporary name.
  (void)platform::remove_file(temp_name);
  std::FILE* file = platform::create_new_file(temp_name);
  if (file == nullptr) return nullptr;
  // Not covered by the tests: setvbuf fails only for a bad mode or a stream
  // already used, and neither can happen here.
  if (std::setvbuf(file, nullptr, _IONBF, 0) != 0) {  // GCOVR_EXCL_START
    abandon_staged_file(file, temp_name);
    return nullptr;
  }  // GCOVR_EXCL_STOP
  return file;
}

bool commit_staged_file(std::FILE* file, const char* temp_name, const char* final_name) {
  const bool synced = std::fflush(file) == 0 && platform::sync_file(file);
  // The stream is closed on every path; a failed close can mean lost data.
  const bool closed = std::fclose(file) == 0;
  if (!synced || !closed || !platform::rename_file(temp_name, final_name)) {
    (void)platform::remove_file(temp_name);
    return false;
  }
  platform::sync_current_folder();
  return true;
}

void abandon_staged_file(std::FILE* file, const char* temp_name) {
  (void)std::fclose(file);
  (void)platform::remove_file(temp_name);
}

}  // namespace v3
