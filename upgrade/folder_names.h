// The names in the current folder, for the name lookup of a pass
// (name_lookup.h). Part of the platform layer.
#pragma once

#include <string>
#include <vector>

namespace v3::platform {

// The names of everything in the current folder ("." and ".." left out), in
// no particular order, read in one go. Where the file system itself matches
// names in any letter case (Windows), and when the folder cannot be read
// whole, it returns no names: a pass then looks up its exact names only, as
// it did before it read the folder, which still finds every file that can be
// opened by name.
std::vector<std::string> current_folder_names();

}  // namespace v3::platform
