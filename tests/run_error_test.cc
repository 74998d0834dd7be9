/*
 * Checks how failures become run errors: which number an errno gets, where a checked call raises
 * it, and whether raise positions and documents agree. The first tests call the translation and
 * raising functions directly with made-up results. The later ones read the source tree under
 * VESKORN_SOURCE_DIR as text and compare the site numbers in src, the rows of
 * doc/error-positions.md and the manual's run error entries. The parsed position rows serve both
 * of those comparisons, so a change to the table's layout affects both.
 */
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

// Here the errno alone decides. An operation can change the answer: EACCES gives 75 here but 58
// for kRename in the next test, while ENOSPC stays 61 in both.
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

// What an operation's own rows make of a failure, and what falls through to
// the rows of any operation.
TEST(RunErrorTable, TranslatesByOperationAndErrno) {
  struct Case {
    Operation op;
    int err;
    // 0 means that nothing is raised and the step goes on, as with ENOLCK for kLockList.
    int run_error;
    // Separate from the number: for kOpenFound both ELOOP and EACCES give 75, but only ELOOP is a
    // refusal.
    bool refused;
  };
  const Case cases[] = {
      {Operation::kRename, EACCES, 58, false},     {Operation::kRename, EEXIST, 58, false},
      {Operation::kRename, ENOTEMPTY, 58, false},  {Operation::kRename, EXDEV, 74, false},
      {Operation::kRename, ENOENT, 76, false},     {Operation::kRename, ENOSPC, 61, false},
      {Operation::kPlaceNew, EEXIST, 70, true},    {Operation::kPlaceNew, EACCES, 58, false},
      {Operation::kPlaceNew, ENOENT, 76, false},   {Operation::kPlaceNew, EIO, 72, false},
      {Operation::kOpenFound, ELOOP, 75, true},    {Operation::kOpenFound, ENXIO, 75, true},
      {Operation::kOpenFound, EACCES, 75, false},  {Operation::kOpenFound, ENOENT, 53, false},
      {Operation::kCreateNew, EEXIST, 75, true},   {Operation::kCreateNew, ELOOP, 76, false},
      {Operation::kRemoveName, ENOENT, 0, false},  {Operation::kRemoveName, EACCES, 75, false},
      {Operation::kLockList, EWOULDBLOCK, 70, true}, {Operation::kLockList, ENOLCK, 0, false},
      {Operation::kLockList, EOPNOTSUPP, 0, false}, {Operation::kLockList, EBADF, 51, false},
      {Operation::kLeaseList, EAGAIN, 70, true},   {Operation::kLeaseList, EINVAL, 0, false},
      {Operation::kLeaseList, EPERM, 0, false},    {Operation::kLeaseList, ENOMEM, 7, false},
      {Operation::kFindList, ENOENT, 53, true},    {Operation::kFindList, ENOTDIR, 76, false},
      {Operation::kReopen, ELOOP, 75, true},       {Operation::kReopen, ENOENT, 75, true},
      {Operation::kReopen, ENXIO, 71, false},      {Operation::kLockConfiguration, EWOULDBLOCK, 70, true},
      {Operation::kLockConfiguration, ENOLCK, 0, false}, {Operation::kLockConfiguration, EIO, 72, false},
      {Operation::kOpenOutput, ELOOP, 76, false},  {Operation::kAny, EEXIST, 75, false},
      {Operation::kWalkDir, ENOENT, 76, true},     {Operation::kWalkDir, ENOTDIR, 76, true},
      {Operation::kWalkDir, ELOOP, 76, true},      {Operation::kWalkDir, EACCES, 75, false},
      {Operation::kIndexDir, ENOENT, 76, true},    {Operation::kIndexDir, ENOTDIR, 76, true},
      {Operation::kIndexDir, EIO, 72, false},      {Operation::kFindDir, ENOENT, 0, false},
      {Operation::kFindDir, ENOTDIR, 0, false},    {Operation::kFindDir, ENAMETOOLONG, 64, false},
      {Operation::kFindDir, EMFILE, 67, false},    {Operation::kProbeDir, ENAMETOOLONG, 0, false},
      {Operation::kProbeDir, ENOENT, 0, false},    {Operation::kProbeDir, ENOTDIR, 0, false},
      {Operation::kProbeDir, EACCES, 75, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_error_for(c.op, c.err), c.run_error) << "operation " << static_cast<int>(c.op) << ", errno " << c.err;
    // refused takes a call's result, a negative errno, hence the minus sign; run_error_for takes
    // the positive errno.
    EXPECT_EQ(refused(-c.err, c.op), c.refused) << "operation " << static_cast<int>(c.op) << ", errno " << c.err;
  }
  // A result of 0 is success, so it is no refusal even for an operation that has refusal rows.
  EXPECT_FALSE(refused(0, Operation::kLockList));
}

// A checked call returns what the call gave unless it failed; a failure is
// raised where the call failed, a refusal at its own place with its words
// and the file it names; one the step goes on without is handed back.
TEST(RunErrorTable, CheckedCallsRaiseWhereTheTableSays) {
  // Runs the call and hands back the RunError it threw. If nothing was thrown, the result has
  // number 0 and position 0, so the expectations below fail instead of passing unnoticed.
  auto raised = [](auto call) -> RunError {
    try {
      call();
    } catch (const RunError& e) {
      return e;
    }
    return RunError{0, 0};
  };
  EXPECT_EQ(check(7, site(9903)), 7);
  EXPECT_EQ(check(static_cast<ssize_t>(0), site(9903)), 0);
  // ENOLCK translates to 0 for kLockList, so the negative result comes back unchanged and neither
  // site is used.
  EXPECT_EQ(check(-ENOLCK, Operation::kLockList, site(9903), Refusal{site(9904)}), -ENOLCK);

  // With no operation given, the general row for ENOSPC applies, and the error carries only its
  // number and the call's own site.
  RunError e = raised([] { check(static_cast<off_t>(-ENOSPC), site(9903)); });
  EXPECT_EQ(e.number, 61);
  EXPECT_EQ(e.position, 9903);
  EXPECT_TRUE(e.about.empty());
  EXPECT_TRUE(e.words.empty());

  // A Refusal is supplied, but EACCES is not one for kOpenFound, so the position stays that of the
  // call.
  e = raised([] { check(-EACCES, Operation::kOpenFound, site(9903), Refusal{site(9904)}); });
  EXPECT_EQ(e.number, 75);
  EXPECT_EQ(e.position, 9903);

  // Same operation and same number 75 as above; only the position, 9904 instead of 9903, shows
  // that this was a refusal.
  e = raised([] { check(-ELOOP, Operation::kOpenFound, site(9903), Refusal{site(9904)}); });
  EXPECT_EQ(e.number, 75);
  EXPECT_EQ(e.position, 9904);
  EXPECT_TRUE(e.words.empty());

  // The number comes from the failed operation, kPlaceNew with EEXIST giving 70, while the words
  // come from the operation named in the Refusal, kCompare.
  e = raised([] { check(-EEXIST, Operation::kPlaceNew, site(9903), Refusal{site(9904), Operation::kCompare}); });
  EXPECT_EQ(e.number, 70);
  EXPECT_EQ(e.position, 9904);
  EXPECT_TRUE(e.about.empty());
  EXPECT_EQ(e.words, words_for(70, Operation::kCompare));

  e = raised([] {
    check(-EWOULDBLOCK, Operation::kLockList, site(9903), Refusal{site(9904), Operation::kLockList, "AREA1.DIR"});
  });
  EXPECT_EQ(e.number, 70);
  EXPECT_EQ(e.position, 9904);
  EXPECT_EQ(e.about, "AREA1.DIR");
  EXPECT_EQ(e.words, "locked by another run");

  // A failure the code has tested itself: raised where it failed, or at the
  // refusal's place.
  e = raised([] { raise_failure(-ENOENT, Operation::kIndexDir, site(9903), Refusal{site(9904)}); });
  EXPECT_EQ(e.number, 76);
  EXPECT_EQ(e.position, 9904);
  e = raised([] { raise_failure(-EIO, Operation::kIndexDir, site(9903), Refusal{site(9904)}); });
  EXPECT_EQ(e.number, 72);
  EXPECT_EQ(e.position, 9903);
}

TEST(RunErrorPosition, TellsRaiseSitesApart) {
  int first = 0, second = 0;
  try {
    // The sites used in these tests lie outside src, the only tree scanned for site numbers below,
    // so they need no row in the table.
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

// A file that cannot be opened yields an empty string, not an error, so the tests check that they
// found enough before relying on the text.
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
  // Only rows whose first cell is a number match, which leaves out headings and separators. For
  // the row above, the captures are "209" and " text files | open_path | run error 53 |".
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
  // Matches literal numbers only. The scan is plain text, so a site call written in a comment
  // counts as a place too.
  const std::regex site_call(R"(\bsite\((\d+)\))");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "src")) {
    // A site number in a header is not collected, so its table row would be reported as having no
    // place.
    if (entry.path().extension() != ".cc") continue;
    const std::string text = read_source_file(std::filesystem::relative(entry.path(), root));
    for (std::sregex_iterator it(text.begin(), text.end(), site_call), end; it != end; ++it) {
      const int number = std::stoi((*it)[1]);
      const std::string where = entry.path().filename().string();
      // emplace keeps the earlier entry, so on a duplicate `known` still names the first file and
      // the message can give both.
      auto [known, fresh] = places.emplace(number, where);
      EXPECT_TRUE(fresh) << "position " << number << " is used twice: " << known->second << " and " << where;
    }
  }
  // Guards against an empty pass: if the pattern or the path stopped matching, the loop over
  // places would check nothing.
  ASSERT_GT(places.size(), 50u);
  const std::map<int, std::string> listed = error_position_rows();
  for (const auto& [number, where] : places) {
    EXPECT_EQ(listed.count(number), 1u) << "position " << number << " (" << where
                                        << ") is not in doc/error-positions.md";
  }
  // The other direction: catches a row left behind after its raise site was removed or renumbered.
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
  // The section runs to the next line starting with ".S", another heading. If there is none, the
  // huge count makes substr stop at the end of the manual.
  const std::string section = manual.substr(from, manual.find("\n.S", from + 1) - from);
  std::set<int> explained;
  // An entry counts only as a .TP line followed by a .B line holding one number and nothing else.
  const std::regex entry(R"(\.TP\n\.B (\d+)\n)");
  for (std::sregex_iterator it(section.begin(), section.end(), entry), end; it != end; ++it) {
    explained.insert(std::stoi((*it)[1]));
  }
  ASSERT_GT(explained.size(), 10u);
  const std::regex named(R"(run error (\d+))");
  for (const auto& [position, row] : error_position_rows()) {
    // A row may name several run errors; each needs its own entry in the manual.
    for (std::sregex_iterator it(row.begin(), row.end(), named), end; it != end; ++it) {
      EXPECT_EQ(explained.count(std::stoi((*it)[1])), 1u)
          << "position " << position << " raises run error " << (*it)[1] << ", which the manual does not explain";
    }
  }
}

}  // namespace
}  // namespace veskorn
