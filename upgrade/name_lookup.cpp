#include "upgrade/name_lookup.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "platform/folder_names.h"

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

void name_search::consider(std::string_view name) {
  if (exact_) return;
  if (name == wanted_) {
    exact_ = true;
    others_.clear();
  } else if (same_name_ignoring_case(name, wanted_)) {
    others_.emplace_back(name);
  }
}

void name_search::forget() {
  exact_ = false;
  others_.clear();
}

name_choice name_search::choice() const {
  if (exact_) return {name_found::exact, std::string(wanted_), {}};
  if (others_.empty()) return {name_found::none, std::string(wanted_), {}};
  if (others_.size() == 1) return {name_found::other_case, others_.front(), {}};
  std::vector<std::string> candidates = others_;
  std::sort(candidates.begin(), candidates.end(), listed_before);
  return {name_found::ambiguous, {}, std::move(candidates)};
}

namespace {

// Gives every name it visits to each of its searches.
class search_visitor final : public platform::name_visitor {
 public:
  explicit search_visitor(std::initializer_list<name_search*> searches) : searches_(searches) {}
  void visit(std::string_view name) override {
    for (name_search* search : searches_) search->consider(name);
  }

 private:
  std::initializer_list<name_search*> searches_;
};

}  // namespace

void search_current_folder(std::initializer_list<name_search*> searches) {
  search_visitor visitor(searches);
  if (platform::list_current_folder(visitor)) return;
  for (name_search* search : searches) search->forget();
}

bool folder_has_name_ignoring_case(std::string_view wanted) {
  name_search search(wanted);
  search_current_folder({&search});
  return search.any_match();
}

}  // namespace v3
