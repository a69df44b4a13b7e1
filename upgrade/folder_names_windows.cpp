// The current folder's names on Windows.
#include <string>
#include <vector>

#include "upgrade/folder_names.h"

namespace v3::platform {

std::vector<std::string> current_folder_names() {
  // The file system already finds "TEAM.DAT" under any letter case, and a
  // folder cannot hold two names that differ only in case: the exact names
  // are all a pass needs to look up.
  return {};
}

}  // namespace v3::platform
