// The current folder's names on POSIX systems, where names are
// case-sensitive.
#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/folder_names.h"

namespace v3::platform {

bool list_current_folder(name_visitor& visitor) {
  DIR* const folder = opendir(".");
  // A folder that can be searched but not listed (mode --x) still lets a
  // pass open its files by their exact names.
  if (folder == nullptr) return false;
  bool whole = true;
  while (true) {
    // readdir returns null both at the end and on an error; only an error sets errno.
    errno = 0;
    const dirent* const entry = readdir(folder);
    if (entry == nullptr) {
      whole = errno == 0;
      break;
    }
    const std::string_view name(entry->d_name, std::strlen(entry->d_name));
    if (name != "." && name != "..") visitor.visit(name);
  }
  (void)closedir(folder);
  return whole;
}

}  // namespace v3::platform
