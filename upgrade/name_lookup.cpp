#include "upgrade/name_lookup.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace v3 {
namespace {

// Only ASCII letters have another case: a byte above 0x7F means different
// letters in different code pages, and in UTF-8 it is part of a longer
// character, so folding it would match names that the system keeps apart.
char folded(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return folded(x) == folded(y); });
}

bool listed_before(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(folded(a[i]));
    const auto y = static_cast<unsigned char>(folded(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Equal ignoring case: the first letter that differs in case decides, and
  // lower case is greater as a byte.
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) > static_cast<unsigned char>(b[i]);
  }
  return false;
}

name_choice choose_name(std::string_view wanted, const std::vector<std::string>& folder) {
  if (std::find(folder.begin(), folder.end(), wanted) != folder.end()) {
    return {name_found::exact, std::string(wanted), {}};
  }
  std::vector<std::string> matches;
  std::copy_if(folder.begin(), folder.end(), std::back_inserter(matches),
               [wanted](const std::string& name) { return same_name_ignoring_case(name, wanted); });
  if (matches.empty()) return {name_found::none, std::string(wanted), {}};
  if (matches.size() == 1) return {name_found::other_case, matches.front(), {}};
  std::sort(matches.begin(), matches.end(), listed_before);
  return {name_found::ambiguous, {}, matches};
}

bool any_name_matches(std::string_view wanted, const std::vector<std::string>& folder) {
  return std::any_of(folder.begin(), folder.end(), [wanted](const std::string& name) {
    return same_name_ignoring_case(name, wanted);
  });
}

std::string ambiguous_message(std::string_view wanted, const std::vector<std::string>& candidates) {
  std::string text(wanted);
  text += " is ambiguous: ";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) text += ", ";
    text += candidates[i];
  }
  text += " - not converted.";
  return text;
}

}  // namespace v3
