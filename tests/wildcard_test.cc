#include "files/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace veskorn {
namespace {

TEST(Wildcard, MatchesLikeDosShortNamesOnWholeLinuxNames) {
  struct Case {
    std::string pattern;
    std::string name;
    bool match;
  };
  const std::string long_stem(200, 'x');
  const Case cases[] = {
      // No wildcards: the whole name, ignoring ASCII case only.
      {"FOO.ZIP", "foo.zip", true},
      {"Foo.Zip", "FOO.ZIP", true},
      {"FOO.ZIP", "FOO.ZI", false},
      {"FOO.", "FOO", false},
      {"\xC9T\xC9.TXT", "\xE9t\xE9.txt", false},  // only a-z/A-Z fold
      {"\xC9T\xC9.TXT", "\xC9t\xC9.txt", true},
      // Names of eight bytes and more are compared a word at a time.
      {"ABCDEFGH", "abcdefgh", true},
      {"AZAZAZAZ.TXT", "azAZazAZ.txt", true},
      {"ABCDEFGHIJKLM.ZIP", "abcdefghijklm.zap", false},  // in the last, overlapping word
      {"XBCDEFGHIJKLM.ZIP", "abcdefghijklm.zip", false},  // in the first word
      {"@@@@@@@@.TXT", "````````.txt", false},  // the neighbours of A-Z and a-z do not fold
      {"[[[[[[[[.TXT", "{{{{{{{{.txt", false},
      {"\xC1\xDA\xC1\xDA\xC1\xDA\xC1\xDA", "\xE1\xFA\xE1\xFA\xE1\xFA\xE1\xFA", false},
      // "*" takes the rest of its part.
      {"*.ZIP", "foo.zip", true},
      {"*.ZIP", "a.b.zip", true},  // split at the last dot
      {"*.ZIP", "foo.zip.bak", false},
      {"*.ZIP", "zip", false},
      {"*.Z*X", "a.zip", true},      // what follows "*" in its part is ignored
      {"A*B.TXT", "AXYZ.TXT", true},
      {"A*", "ABC", true},
      {"A*", "ABC.ZIP", false},      // no dot: the extension must be empty
      {"*", "noext", true},
      {"*", "a.b.c", true},
      {"*.*", "noext", true},
      {"*.*", "a.b", true},
      // "?" takes one character, or none at the end of its part.
      {"A?.*", "AB.TXT", true},
      {"A?.*", "A.TXT", true},
      {"A?.*", "ABC.TXT", false},
      {"A?.*", "ab", true},
      {"FOO?.ZI?", "FOO.ZI", true},
      {"FOO?.ZI?", "foo1.zip", true},
      {"FOO?.ZI?", "FOO12.ZIP", false},
      {"A?B", "AB", false},          // "?" matches none only at the end
      {"?", "a", true},
      {"?", "ab", false},
      {"??????.?", "ab.c", true},
      // Long names are matched whole.
      {long_stem + "*.tar.gz", long_stem + "-1.2.tar.gz", true},
      {long_stem + "?.gz", long_stem + "-.gz", true},
      {long_stem + "?.gz", long_stem + "--.gz", false},
      // Parts no Linux name can have match nothing.
      {std::string(252, 'a') + "*.*", std::string(252, 'a') + ".z", true},
      {std::string(253, 'a') + "*.*", std::string(253, 'a') + ".z", false},  // 256 bytes
      {std::string("A\0*", 3), std::string("A\0B", 3), false},
      {std::string("A\0B", 3), std::string("A\0B", 3), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << '"' << c.pattern << "\" vs \"" << c.name << '"';
  }
}

TEST(Wildcard, KnowsItsWildcardCharacters) {
  EXPECT_TRUE(has_wildcards("*.ZIP"));
  EXPECT_TRUE(has_wildcards("A?"));
  EXPECT_FALSE(has_wildcards("FOO.ZIP"));
  EXPECT_FALSE(has_wildcards(""));
}

}  // namespace
}  // namespace veskorn
