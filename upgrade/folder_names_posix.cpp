// The current folder's names on POSIX systems, where names are
// case-sensitive.
#include <dirent.h>

#include <cerrno>
#include <string>
#include <vector>

#include "upgrade/folder_names.h"

namespace v3::platform {

std::vector<std::string> current_folder_names() {
  std::vector<std::string> names;
  DIR* const folder = opendir(".");
  // A folder that can be searched but not listed (mode --x) still lets a
  // pass open its files by their exact names.
  if (folder == nullptr) return names;
  while (true) {
    // readdir returns null both at the end and on an error; only an error sets errno.
    errno = 0;
    const dirent* const entry = readdir(folder);
    if (entry == nullptr) {
      // Part of a folder could make a name look unambiguous that is not.
      if (errno != 0) names.clear();
      break;
    }
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  (void)closedir(folder);
  return names;
}

}  // namespace v3::platform
