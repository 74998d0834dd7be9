// The wildcard matcher against arbitrary patterns and names. The first byte
// tells how long the pattern is; the rest is the name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "files/wildcard.h"
#include "fuzz_common.h"

using namespace veskorn;
using veskorn::fuzzing::require;

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

std::string upper_all(std::string s) {
  for (char& c : s) c = upper(c);
  return s;
}

bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) { return upper_all(a) == upper_all(b); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t n = std::min<size_t>(data[0], size - 1);
  const std::string pattern(reinterpret_cast<const char*>(data) + 1, n);
  const std::string name(reinterpret_cast<const char*>(data) + 1 + n, size - 1 - n);

  const bool matched = wildcard_match(pattern, name);
  const bool usable = pattern.size() <= 255 && pattern.find('\0') == std::string::npos;
  if (!usable) require(!matched, "a part past 255 bytes or with a 0x00 byte matches nothing");
  // Letter case never matters, on either side.
  require(wildcard_match(upper_all(pattern), name) == matched, "the pattern's letter case");
  require(wildcard_match(pattern, upper_all(name)) == matched, "the name's letter case");
  if (!usable) return 0;
  if (!has_wildcards(pattern)) require(matched == equal_ignoring_ascii_case(pattern, name), "a plain part is the name");
  if (name.size() <= 255) {
    require(wildcard_match("*", name) && wildcard_match("*.*", name), "\"*\" and \"*.*\" match every name");
    require(wildcard_match(name.find('\0') == std::string::npos ? name : "*", name), "a name matches itself");
    // Every character but the dots made "?": still a match.
    std::string any = name;
    for (char& c : any) {
      if (c != '.') c = '?';
    }
    if (any.find('\0') == std::string::npos) require(wildcard_match(any, name), "\"?\" for each character matches");
    // A "?" more at the end of the name part or the extension matches none.
    size_t dot = name.rfind('.');
    std::string longer = dot == std::string::npos ? name + "?" : name.substr(0, dot) + "?" + name.substr(dot) + "?";
    if (longer.size() <= 255 && name.find_first_of("*?") == std::string::npos && name.find('\0') == std::string::npos) {
      require(wildcard_match(longer, name), "\"?\" at the end of a part matches none");
    }
  }
  return 0;
}
