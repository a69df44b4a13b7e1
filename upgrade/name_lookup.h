// How a pass finds its files among the names of a folder, as the systems the
// data comes from do: DOS and Windows find "TEAM.DAT" under any letter case
// of that name. The matching is pure; the folder is read through the
// platform layer (folder_names.h), one name at a time, and only the names that
// match are kept: memory does not depend on how many names the folder holds.
#pragma once

#include <initializer_list>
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

// The lookup of one name among a folder's names, given one at a time. It keeps
// only the names that match the wanted name ignoring case, of which there are
// at most as many as that name has letter-case variants, whatever the folder
// holds; a name that does not match costs no allocation.
class name_search {
 public:
  // `wanted` must outlive the search (the passes' names are literals).
  explicit name_search(std::string_view wanted) : wanted_(wanted) {}

  // Takes one name of the folder into account. Each name is given once.
  void consider(std::string_view name);

  // Forgets every name given: the listing was cut short, and part of a
  // folder could make a name look unambiguous that is not.
  void forget();

  // True when a name given matches the wanted name ignoring case (the exact
  // name included).
  bool any_match() const { return exact_ || !others_.empty(); }

  // The file to open among the names given: the exact name first, else the
  // one name that matches it ignoring case.
  name_choice choice() const;

 private:
  std::string_view wanted_;
  bool exact_ = false;
  // The other names that match, unsorted; none once the exact name is seen.
  std::vector<std::string> others_;
};

// Reads the current folder once and gives each of its names to every search
// in `searches`. Where the listing is not to be used (see
// platform::list_current_folder) the searches are left with no names, so
// that they choose the exact name.
void search_current_folder(std::initializer_list<name_search*> searches);

// True when a name in the current folder matches `wanted` ignoring case, the
// exact name included, as far as the folder can be listed: where it cannot
// (or on Windows, where the file system ignores case itself), false, and
// only a look at the exact name (platform::examine_name) can tell.
bool folder_has_name_ignoring_case(std::string_view wanted);

}  // namespace v3
