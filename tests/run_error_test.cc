#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "files/run_error.h"

namespace veskorn {
namespace {

TEST(RunErrorTable, TranslatesSystemFailures) {
  struct Case {
    int err;
    int run_error;
  };
  const Case cases[] = {{ENOENT, 53}, {ENOTDIR, 76}, {ELOOP, 76},  {EACCES, 75}, {EPERM, 75},
                        {EISDIR, 75}, {EMFILE, 67},  {ENFILE, 67}, {ENOMEM, 7},  {EROFS, 70},
                        {ETXTBSY, 70}, {EBUSY, 70},  {ENOSPC, 61}, {EDQUOT, 61}, {EFBIG, 61},
                        {EIO, 72},    {ENXIO, 71},   {ENODEV, 71}, {ENOMEDIUM, 71}, {EXDEV, 74},
                        {ENAMETOOLONG, 64}, {EBADF, 51}, {EINVAL, 51}, {ECONNRESET, 75}};
  for (const auto& c : cases) EXPECT_EQ(run_error_for_errno(c.err), c.run_error) << "errno " << c.err;
}

TEST(RunErrorPosition, TellsRaiseSitesApart) {
  int first = 0, second = 0;
  try {
    raise_run_error(53, site(9901));
  } catch (const RunError& e) {
    first = e.position;
    EXPECT_EQ(e.number, 53);
  }
  try {
    raise_run_error(53, site(9902));
  } catch (const RunError& e) {
    second = e.position;
  }
  EXPECT_NE(first, 0);
  EXPECT_NE(first, second);
}

std::string read_source_file(const std::filesystem::path& relative) {
  std::ifstream in(std::filesystem::path(VESKORN_SOURCE_DIR) / relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The rows of the developers' table of error positions: "| 209 | text files | open_path | run error 53 |".
std::map<int, std::string> error_position_rows() {
  std::map<int, std::string> rows;
  std::istringstream lines(read_source_file("doc/error-positions.md"));
  const std::regex row(R"(^\| *(\d+) *\|(.*)$)");
  std::smatch m;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, m, row)) rows.emplace(std::stoi(m[1]), m[2]);
  }
  return rows;
}

// Every place that raises has its own fixed number, and the developers' table
// lists each one: a number seen in a fatal report always leads to one place.
TEST(RunErrorPosition, EveryPlaceHasItsOwnNumberAndTheTableListsIt) {
  const std::filesystem::path root = VESKORN_SOURCE_DIR;
  std::map<int, std::string> places;
  const std::regex site_call(R"(\bsite\((\d+)\))");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "src")) {
    if (entry.path().extension() != ".cc") continue;
    const std::string text = read_source_file(std::filesystem::relative(entry.path(), root));
    for (std::sregex_iterator it(text.begin(), text.end(), site_call), end; it != end; ++it) {
      const int number = std::stoi((*it)[1]);
      const std::string where = entry.path().filename().string();
      auto [known, fresh] = places.emplace(number, where);
      EXPECT_TRUE(fresh) << "position " << number << " is used twice: " << known->second << " and " << where;
    }
  }
  ASSERT_GT(places.size(), 50u);
  const std::map<int, std::string> listed = error_position_rows();
  for (const auto& [number, where] : places) {
    EXPECT_EQ(listed.count(number), 1u) << "position " << number << " (" << where
                                        << ") is not in doc/error-positions.md";
  }
  for (const auto& [number, row] : listed) {
    EXPECT_EQ(places.count(number), 1u) << "doc/error-positions.md lists " << number << ", no place has it";
  }
}

// A run error that some place raises is one the sysop can look up: the
// manual's list of run errors names every number of the table.
TEST(RunErrorPosition, TheManualExplainsEveryRunErrorTheTableNames) {
  const std::string manual = read_source_file("doc/veskorn.1");
  const size_t from = manual.find(".SS Run errors");
  ASSERT_NE(from, std::string::npos);
  const std::string section = manual.substr(from, manual.find("\n.S", from + 1) - from);
  std::set<int> explained;
  const std::regex entry(R"(\.TP\n\.B (\d+)\n)");
  for (std::sregex_iterator it(section.begin(), section.end(), entry), end; it != end; ++it) {
    explained.insert(std::stoi((*it)[1]));
  }
  ASSERT_GT(explained.size(), 10u);
  const std::regex named(R"(run error (\d+))");
  for (const auto& [position, row] : error_position_rows()) {
    for (std::sregex_iterator it(row.begin(), row.end(), named), end; it != end; ++it) {
      EXPECT_EQ(explained.count(std::stoi((*it)[1])), 1u)
          << "position " << position << " raises run error " << (*it)[1] << ", which the manual does not explain";
    }
  }
}

}  // namespace
}  // namespace veskorn
