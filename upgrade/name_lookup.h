// How a pass finds its files among the names of a folder, as the systems the
// data comes from do: DOS and Windows find "TEAM.DAT" under any letter case
// of that name. Pure functions over a list of names; reading the folder is
// the platform layer's part (folder_names.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace v3 {

// True when `a` and `b` name the same file where names have no letter case:
// they are of one length and equal byte for byte, except that an ASCII
// letter matches its other case. Every other byte, above 0x7F included,
// matches only itself.
bool same_name_ignoring_case(std::string_view a, std::string_view b);

// The order in which names that match are listed: ignoring the case of ASCII
// letters, then, at the first letter that differs only in case, lower case
// first ("team.dat" before "Team.dat"), as a directory listing usually shows
// them. A strict weak ordering in which only equal names are equivalent.
bool listed_before(std::string_view a, std::string_view b);

enum class name_found {
  exact,       // the name itself is in the folder
  other_case,  // it is not, but exactly one name matches it ignoring case
  ambiguous,   // it is not, and two or more names match it ignoring case
  none,        // no name matches it
};

struct name_choice {
  name_found found;
  // The name to open: the folder's matching name for exact and other_case,
  // the name asked for when nothing matches (so opening it fails as it did
  // before any lookup), empty when ambiguous.
  std::string name;
  // When ambiguous, every name that matches, in listed_before order;
  // otherwise empty.
  std::vector<std::string> candidates;
};

// Chooses the file `wanted` among `folder`, the names of a folder: the exact
// name first, else the one name that matches it ignoring case.
name_choice choose_name(std::string_view wanted, const std::vector<std::string>& folder);

// True when any name of `folder` matches `wanted` ignoring case.
bool any_name_matches(std::string_view wanted, const std::vector<std::string>& folder);

// The line a pass prints when its old file is ambiguous, e.g. "TEAM.DAT is
// ambiguous: team.dat, Team.dat - not converted.".
std::string ambiguous_message(std::string_view wanted, const std::vector<std::string>& candidates);

}  // namespace v3
