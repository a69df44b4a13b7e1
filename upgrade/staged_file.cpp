#include "upgrade/staged_file.h"

#include "platform/names.h"
#include "platform/new_file.h"
#include "platform/process.h"

namespace v3 {
namespace {

// Two states of the very same file.
bool same_file(const platform::file_status& a, const platform::file_status& b) {
  return a.version.device == b.version.device && a.version.inode == b.version.inode;
}

}  // namespace

begin_result begin_staged_file(const char* temp_name, const platform::file_status& old,
                               staged_file& staged) {
  staged = {};
  // A leftover is that of an interrupted run: a live run's file is marked,
  // and stays.
  switch (remove_leftover(temp_name, &old)) {
    case platform::removal::freed:
      break;
    case platform::removal::kept:
      return begin_result::cannot_create;
    case platform::removal::live:
      return begin_result::live_elsewhere;
  }
  // Named before the file exists, so no moment is left in which a signal
  // would leave it behind; and only once the name is free, so that a signal
  // never removes a file that is not the pass's own.
  platform::set_interrupt_cleanup(temp_name);
  std::FILE* file = platform::create_new_file(temp_name);
  if (file == nullptr) {
    platform::set_interrupt_cleanup(nullptr);
    // A file that appeared under the name since the look above was made by
    // another run: no other program makes files under it.
    return platform::examine_name(temp_name) == platform::name_status::present
               ? begin_result::live_elsewhere
               : begin_result::cannot_create;
  }
  staged.marked = platform::mark_live(file);
  // Before the mark another run may have taken the file for a leftover,
  // removed it, and made its own: the name is that run's now.
  if (platform::name_taken_over(temp_name, file)) {
    (void)std::fclose(file);
    platform::set_interrupt_cleanup(nullptr);
    return begin_result::live_elsewhere;
  }
  // Not covered by the tests: setvbuf fails only for a bad mode or a stream
  // already used, and neither can happen here.
  if (std::setvbuf(file, nullptr, _IONBF, 0) != 0) {  // GCOVR_EXCL_START
    abandon_staged_file(file, temp_name);
    return begin_result::cannot_create;
  }  // GCOVR_EXCL_STOP
  staged.file = file;
  return begin_result::begun;
}

bool seal_with_owner_mode_and_acl(std::FILE* file, std::FILE* like_file,
                                  const platform::file_status& like) {
  // Before the sync, so that the owner, mode and ACL are as durable as the data.
  platform::copy_owner_mode_and_acl(file, like_file, like);
  return std::fflush(file) == 0 && platform::sync_file(file);
}

commit_result commit_staged_file(std::FILE* file, const char* temp_name, const char* final_name) {
  const platform::rename_result moved = platform::move_and_close(file, temp_name, final_name);
  platform::set_interrupt_cleanup(nullptr);
  switch (moved) {
    case platform::rename_result::renamed:
      platform::sync_current_folder();
      return commit_result::committed;
    case platform::rename_result::target_taken:
      return commit_result::target_taken;
    case platform::rename_result::taken_over:
      return commit_result::taken_over;
    case platform::rename_result::failed:
      break;
  }
  return commit_result::failed;
}

platform::removal remove_leftover(const char* temp_name, const platform::file_status* old) {
  return platform::remove_name_if(temp_name, [old](const platform::file_status& leftover) {
    // Owners are all 0 on Windows, where only the second rule counts.
    const bool own = leftover.owner == platform::process_owner() ||
                     (old != nullptr && leftover.owner == old->owner);
    return own && !(old != nullptr && same_file(leftover, *old));
  });
}

void remove_second_name(const char* temp_name, const char* final_name) {
  if (!platform::moves_by_link()) return;
  (void)platform::remove_name_if(temp_name, [final_name](const platform::file_status& second) {
    platform::file_status final_file;
    return platform::examine_file(final_name, final_file, platform::link_use::examined) ==
               platform::name_status::present &&
           second.regular && same_file(second, final_file);
  });
}

void abandon_staged_file(std::FILE* file, const char* temp_name) {
  const bool taken_over = platform::name_taken_over(temp_name, file);
  (void)std::fclose(file);
  if (!taken_over) (void)platform::remove_file(temp_name);
  platform::set_interrupt_cleanup(nullptr);
}

}  // namespace v3
