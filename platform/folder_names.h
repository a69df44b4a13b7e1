// The names in the current folder, for the name lookup of a pass
// (name_lookup.h). Part of the platform layer.
#pragma once

#include <string_view>

namespace v3::platform {

// Receives a folder's names one at a time.
class name_visitor {
 public:
  virtual ~name_visitor() = default;
  // `name` is valid only during the call.
  virtual void visit(std::string_view name) = 0;

 protected:
  name_visitor() = default;
  name_visitor(const name_visitor&) = default;
  name_visitor& operator=(const name_visitor&) = default;
  name_visitor(name_visitor&&) = default;
  name_visitor& operator=(name_visitor&&) = default;
};

// Gives `visitor` the name of everything in the current folder ("." and ".."
// left out), one at a time as they are read, in no particular order. Nothing
// of the listing is kept, so memory does not depend on how many names the
// folder holds. Returns true when every name was given. Returns false when the
// listing is not to be used: the folder could not be read whole (the names
// given are then only part of it), or the file system itself matches names in
// any letter case (Windows: no name is given). A pass then looks up its exact
// names only, as it did before it read the folder, which still finds every
// file that can be opened by name.
bool list_current_folder(name_visitor& visitor);

}  // namespace v3::platform
