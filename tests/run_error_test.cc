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

// Every place that raises has its own fixed number, and the manual lists
// each one: a number seen in a fatal report always leads to one place.
TEST(RunErrorPosition, EveryPlaceHasItsOwnNumberAndTheManualListsIt) {
  const std::filesystem::path root = VESKORN_SOURCE_DIR;
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  std::map<int, std::string> places;
  const std::regex site_call(R"(\bsite\((\d+)\))");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "src")) {
    if (entry.path().extension() != ".cc") continue;
    const std::string text = read(entry.path());
    for (std::sregex_iterator it(text.begin(), text.end(), site_call), end; it != end; ++it) {
      const int number = std::stoi((*it)[1]);
      const std::string where = entry.path().filename().string();
      auto [known, fresh] = places.emplace(number, where);
      EXPECT_TRUE(fresh) << "position " << number << " is used twice: " << known->second << " and " << where;
    }
  }
  ASSERT_GT(places.size(), 50u);
  const std::string manual = read(root / "doc/veskorn.1");
  const size_t from = manual.find(".SS Error positions");
  ASSERT_NE(from, std::string::npos);
  const std::string table = manual.substr(from, manual.find(".TE", from) - from);
  std::set<int> listed;
  std::istringstream rows(table);
  for (std::string row; std::getline(rows, row);) {
    if (!row.empty() && std::isdigit(static_cast<unsigned char>(row[0])) && row.find('\t') != std::string::npos) {
      listed.insert(std::stoi(row));
    }
  }
  for (const auto& [number, where] : places) {
    EXPECT_EQ(listed.count(number), 1u) << "position " << number << " (" << where << ") is not in the manual";
  }
  for (int number : listed) EXPECT_EQ(places.count(number), 1u) << "the manual lists " << number << ", no place has it";
}

}  // namespace
}  // namespace veskorn
