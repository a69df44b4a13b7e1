// The current folder's names on Windows.
#include "platform/folder_names.h"

namespace v3::platform {

bool list_current_folder(name_visitor&) {
  // The file system already finds "TEAM.DAT" under any letter case, and a
  // folder cannot hold two names that differ only in case: the exact names
  // are all a pass needs to look up.
  return false;
}

}  // namespace v3::platform
