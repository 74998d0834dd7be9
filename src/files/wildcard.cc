#include "files/wildcard.h"

#include "files/dir_index.h"

namespace veskorn {
namespace {

constexpr size_t kLongestName = 255;

inline char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// One part (name or extension) against the same part of an entry name, the
// way DOS matches a padded short-name field: "*" takes the rest, "?" takes
// one character or, once the name has run out, none.
bool match_part(std::string_view pattern, std::string_view name) {
  size_t j = 0;
  for (char p : pattern) {
    if (p == '*') return true;
    if (p == '?') {
      if (j < name.size()) ++j;
      continue;
    }
    if (j >= name.size() || fold(p) != fold(name[j])) return false;
    ++j;
  }
  return j == name.size();
}

void split_at_last_dot(std::string_view s, std::string_view* name, std::string_view* ext) {
  size_t dot = s.rfind('.');
  if (dot == std::string_view::npos) {
    *name = s;
    *ext = {};
  } else {
    *name = s.substr(0, dot);
    *ext = s.substr(dot + 1);
  }
}

}  // namespace

bool has_wildcards(std::string_view part) {
  return part.find('*') != std::string_view::npos || part.find('?') != std::string_view::npos;
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
  if (pattern.size() > kLongestName || pattern.find('\0') != std::string_view::npos) return false;
  if (!has_wildcards(pattern)) return equal_ignoring_case(pattern, name);
  if (pattern == "*" || pattern == "*.*") return true;
  std::string_view pn, pe, nn, ne;
  split_at_last_dot(pattern, &pn, &pe);
  split_at_last_dot(name, &nn, &ne);
  return match_part(pn, nn) && match_part(pe, ne);
}

}  // namespace veskorn
