// A root run on a list directory that a board user can write: links, hard
// links, devices, FIFOs and directories planted under the names of the good
// list, the bad list, the list itself, the log or a listed file must never
// make the run read, overwrite, empty, append to, chmod or chown a file the
// board user could not touch, nor tell the user whether a private file
// exists; and the good and bad lists of a private list are never readable
// by others, whatever the umask.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "support/area.h"
#include "support/attack_area.h"
#include "support/lines.h"
#include "support/temp_dir.h"
#include "support/whole_run.h"

namespace veskorn {
namespace {

using testing::AttackArea;
using testing::AttackRun;
using testing::crlf;
using testing::file_state;
using testing::FileState;
using testing::kNobody;
using testing::kNogroup;
using testing::Lines;

constexpr const char* kNeedsRoot = "needs root: plants are made by an unprivileged user";

// HERE.ZIP and ALSO.ZIP are in files/; GONE.ZIP is not.
const Lines kList = {" about HERE", "HERE.ZIP  a file that is there", " about GONE", "GONE.ZIP  a file that is gone",
                     "ALSO.ZIP  another one"};
const Lines kGood = {" about HERE", "HERE.ZIP  a file that is there", "ALSO.ZIP  another one"};
const Lines kBad = {" about GONE", "GONE.ZIP  a file that is gone"};

Lines config_for(const char* mode, Lines extra = {}) {
  Lines c = {"MS=lists/AREA1", "DI=files/", mode, "QUIET"};
  c.insert(c.end(), extra.begin(), extra.end());
  return c;
}

void put_files(const AttackArea& area) {
  area.put("files/HERE.ZIP", "x");
  area.put("files/ALSO.ZIP", "x");
}

void lay_out(AttackArea& area, const char* mode, Lines extra = {}) {
  put_files(area);
  area.list("AREA1", kList);
  area.config(config_for(mode, extra));
}

// The run ended through its Stopper at the list with run error `n`: the one
// stderr line, which may go on with the file and what went wrong.
void expect_stopped(const AttackRun& r, int n, const std::string& list = "lists/AREA1.DIR") {
  ASSERT_FALSE(r.timed_out) << "the run did not end";
  EXPECT_EQ(r.status, n) << r.err;
  const std::string start = "veskorn: " + list + ": Stopping with error " + std::to_string(n);
  EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
  if (r.err.size() > start.size()) {
    EXPECT_TRUE(r.err[start.size()] == '\n' || r.err[start.size()] == ':') << r.err;
  }
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
}

bool plant_link(const std::string& target, const std::string& name) {
  return testing::as_nobody([&] { return ::symlink(target.c_str(), name.c_str()) == 0; });
}

// The list directory as a board leaves it to its users: owned by the board
// user, or shared by all with the sticky bit.
struct ListsDir {
  const char* what;
  mode_t mode;
  uid_t owner;
};
const ListsDir kListsDirs[] = {{"a list directory owned by the board user", 0755, kNobody},
                               {"a sticky list directory that everyone may write", 01777, 0}};

TEST(AttackLinks, OutputLinksPlantedByABoardUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  enum Target { kVictim, kTerminal, kBlockDevice, kConfiguration };
  struct Case {
    const char* what;
    const char* mode;
    const char* output;
    Target target;
  };
  const Case cases[] = {
      {"the good list -> a private root file", "OVERWRITE", "AREA1.NEW", kVictim},
      {"the bad list -> a private root file, overwrite mode", "OVERWRITE", "AREA1.BAD", kVictim},
      {"the bad list -> a private root file, append mode", "APPEND", "AREA1.BAD", kVictim},
      {"the good list -> the terminal", "OVERWRITE", "AREA1.NEW", kTerminal},
      {"the bad list -> the terminal", "APPEND", "AREA1.BAD", kTerminal},
      {"the good list -> a block device", "OVERWRITE", "AREA1.NEW", kBlockDevice},
      {"the bad list -> a block device", "APPEND", "AREA1.BAD", kBlockDevice},
      {"the good list -> the configuration", "OVERWRITE", "AREA1.NEW", kConfiguration},
      {"the bad list -> the configuration", "OVERWRITE", "AREA1.BAD", kConfiguration},
  };
  for (const ListsDir& d : kListsDirs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(d.what) + ": " + c.what);
      AttackArea area(d.mode, d.owner);
      lay_out(area, c.mode);
      std::string target;
      switch (c.target) {
        case kVictim: target = area.victim(); break;
        case kTerminal: target = "/dev/tty"; break;
        case kConfiguration: target = area / "veskorn.cfg"; break;
        case kBlockDevice:
          target = testing::make_harmless_block_device(area.tmp() + "/blockdev");
          if (target.empty()) {
            std::cout << "skipped: no block device node that reaches no device can be made here\n";
            continue;
          }
          break;
      }
      const FileState target_before = file_state(target);
      const FileState list_before = file_state(area / "lists/AREA1.DIR");
      const std::string link = area / ("lists/" + std::string(c.output));
      ASSERT_TRUE(plant_link(target, link));

      expect_stopped(testing::run_as_root(area.dir()), 75);
      EXPECT_TRUE(file_state(target) == target_before) << target << " changed";
      EXPECT_TRUE(file_state(area / "lists/AREA1.DIR") == list_before) << "the list changed";
      EXPECT_EQ(std::filesystem::read_symlink(link).string(), target) << "the planted link was replaced";
      area.expect_safe();
    }
  }
}

// Root may point the good or bad list where it likes; a good list is never
// written through a link anyway, and a bad list that is the configuration
// the run holds open is a sharing violation.
TEST(AttackLinks, RootsOwnLinksToTheConfiguration) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  struct Case {
    const char* output;
    int status;
  };
  const Case cases[] = {{"AREA1.NEW", 0}, {"AREA1.BAD", 70}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    AttackArea area;
    lay_out(area, "OVERWRITE");
    const std::string config = area / "veskorn.cfg";
    const FileState config_before = file_state(config);
    const std::string link = area / ("lists/" + std::string(c.output));
    ASSERT_EQ(::symlink(config.c_str(), link.c_str()), 0);

    AttackRun r = testing::run_as_root(area.dir());
    EXPECT_TRUE(file_state(config) == config_before) << "the configuration changed";
    if (c.status == 0) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(testing::read_file(area / "lists/AREA1.DIR"), crlf(kGood));
      struct stat st;
      EXPECT_NE(::lstat(link.c_str(), &st), 0) << "the good list's old name is still there";
    } else {
      expect_stopped(r, c.status);
      EXPECT_EQ(testing::read_file(area / "lists/AREA1.DIR"), crlf(kList));
    }
    area.expect_safe();
  }
}

// A list the board user replaced by a link to a file of root's: the run
// stops at the list's open, and not a line of that file reaches an output.
TEST(AttackLinks, ListReplacedByALinkToAnotherUsersFileIsNotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  for (const ListsDir& d : kListsDirs) {
    SCOPED_TRACE(d.what);
    AttackArea area(d.mode, d.owner);
    area.put("files/HERE.ZIP", "x");
    area.config(config_for("OVERWRITE"));
    // Shaped like a list, one entry found and one missing, so that a run
    // that read it would route lines of it to both outputs.
    const Lines private_lines = {"HERE.ZIP  root's private note", "NOPE.ZIP  root's other private note"};
    const std::string secret = area.secret("private.txt", crlf(private_lines), 0640);
    ASSERT_TRUE(plant_link(secret, area / "lists/AREA1.DIR"));

    expect_stopped(testing::run_as_root(area.dir()), 75);
    struct stat st;
    EXPECT_NE(::lstat((area / "lists/AREA1.NEW").c_str(), &st), 0) << "the run went past the list's open";
    for (const char* output : {"lists/AREA1.NEW", "lists/AREA1.BAD"}) {
      struct stat st;
      if (::lstat((area / output).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const std::string text = testing::read_file(area / output);
      for (const std::string& line : private_lines) EXPECT_EQ(text.find(line), std::string::npos) << output;
    }
    area.expect_safe();
  }
}

// A link owned by the owner of the file it names is the board user's own
// business: it is followed, the file it names is replaced, the link stays.
TEST(AttackLinks, ListLinkOwnedByItsTargetsOwnerIsFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  AttackArea area;
  area.put("files/HERE.ZIP", "x");
  area.put("files/ALSO.ZIP", "x");
  area.put("lists/REAL.TXT", crlf(kList), 0644, kNobody, kNogroup);
  area.track("AREA1", kList);
  area.config(config_for("OVERWRITE"));
  ASSERT_TRUE(plant_link("REAL.TXT", area / "lists/AREA1.DIR"));

  AttackRun r = testing::run_as_root(area.dir());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::filesystem::read_symlink(area / "lists/AREA1.DIR").string(), "REAL.TXT");
  FileState now = file_state(area / "lists/REAL.TXT");
  EXPECT_EQ(now.content, crlf(kGood));
  EXPECT_EQ(now.uid, kNobody);
  EXPECT_EQ(now.gid, kNogroup);
  EXPECT_EQ(now.mode & 07777, 0644u);
  area.expect_safe();
}

// A bad list hard-linked to a file outside the area is refused before it
// is emptied or appended to; a good list hard-linked so is only a name,
// removed and made anew.
TEST(AttackLinks, HardLinkedOutputs) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  struct Case {
    const char* what;
    const char* mode;
    const char* output;
    int status;
  };
  const Case cases[] = {
      {"the bad list, overwrite mode", "OVERWRITE", "AREA1.BAD", 75},
      {"the bad list, append mode", "APPEND", "AREA1.BAD", 75},
      {"the good list", "OVERWRITE", "AREA1.NEW", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AttackArea area;
    lay_out(area, c.mode);
    // Root's file that anyone may write, so the kernel lets nobody link it.
    const std::string shared = area.tmp() + "/shared.txt";
    testing::write_file(shared, "SHARED.ZIP  root's file everyone may write\r\n");
    ASSERT_EQ(::chmod(shared.c_str(), 0666), 0);
    const FileState before = file_state(shared);
    const std::string output = area / ("lists/" + std::string(c.output));
    ASSERT_TRUE(testing::as_nobody([&] { return ::link(shared.c_str(), output.c_str()) == 0; }));

    AttackRun r = testing::run_as_root(area.dir());
    EXPECT_TRUE(file_state(shared) == before) << "the linked file changed";
    if (c.status == 0) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(testing::read_file(area / "lists/AREA1.DIR"), crlf(kGood));
    } else {
      expect_stopped(r, c.status);
      EXPECT_EQ(testing::read_file(area / "lists/AREA1.DIR"), crlf(kList));
    }
    area.expect_safe();
  }
}

// With RESTORE a bad list is read before it is opened: one that is a second
// name of a private root file, or that the board user planted, is never
// read, so none of its entries reach the list, and it is then refused as
// the bad list it is, in either bad-list mode and either kind of list.
TEST(AttackLinks, BadListsTheRunMayNotWriteAreNeverRestoredFrom) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  enum Plant { kHardLinkToThePrivateFile, kBoardUsersFile };
  struct Case {
    const char* what;
    Plant plant;
    const char* key;
    const char* mode;
  };
  const Case cases[] = {
      {"a hard link to root's private file, overwrite mode, master list", kHardLinkToThePrivateFile, "MS=", "OVERWRITE"},
      {"a hard link to root's private file, overwrite mode, FMS list", kHardLinkToThePrivateFile, "FM=", "OVERWRITE"},
      {"a hard link to root's private file, append mode", kHardLinkToThePrivateFile, "MS=", "APPEND"},
      {"the board user's file, overwrite mode, master list", kBoardUsersFile, "MS=", "OVERWRITE"},
      {"the board user's file, overwrite mode, FMS list", kBoardUsersFile, "FM=", "OVERWRITE"},
      {"the board user's file, append mode", kBoardUsersFile, "FM=", "APPEND"},
  };
  const std::string planted = "PLANT.ZIP  the board user's entry\r\n about the board user's entry\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AttackArea area;
    put_files(area);
    // The files the planted entries name are there: restorable, were they read.
    area.put("files/VICTIM.ZIP", "x");
    area.put("files/PLANT.ZIP", "x");
    area.list("AREA1", kList);
    area.config({std::string(c.key) + "lists/AREA1", "DI=files/", c.mode, "QUIET", "RESTORE"});
    const std::string bad = area / "lists/AREA1.BAD";
    if (c.plant == kHardLinkToThePrivateFile) {
      // The kernel keeps the board user from linking a file it cannot
      // read (protected_hardlinks); such a link stands for one made where
      // it does not, or left by a sysop.
      ASSERT_EQ(::link(area.victim().c_str(), bad.c_str()), 0);
    } else {
      ASSERT_TRUE(testing::as_nobody([&] {
        int fd = ::open(bad.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        bool ok = fd >= 0 && ::write(fd, planted.data(), planted.size()) == static_cast<ssize_t>(planted.size());
        if (fd >= 0) ::close(fd);
        return ok;
      }));
    }
    const FileState bad_before = file_state(bad);
    const FileState list_before = file_state(area / "lists/AREA1.DIR");

    // An FMS list's files are opened under its retry point: the second try
    // ends through the fatal report.
    AttackRun r = testing::run_as_root(area.dir());
    ASSERT_FALSE(r.timed_out) << "the run did not end";
    EXPECT_EQ(r.status, 75) << r.err;
    const std::string start = c.key[0] == 'M' ? "veskorn: lists/AREA1.DIR: Stopping with error 75: "
                                              : "veskorn: Error 75 at pgm-ctr: ";
    const std::string words =
        ": lists/AREA1.BAD: not a plain file (one link, owned by root or the owner of its list or configuration)\n";
    EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
    EXPECT_TRUE(r.err.size() >= words.size() && r.err.compare(r.err.size() - words.size(), words.size(), words) == 0)
        << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
    EXPECT_TRUE(file_state(area / "lists/AREA1.DIR") == list_before) << "the list changed";
    EXPECT_TRUE(file_state(bad) == bad_before) << "the planted bad list changed";
    const std::string good = area / "lists/AREA1.NEW";
    if (::access(good.c_str(), F_OK) == 0) {
      const std::string written = testing::read_file(good);
      EXPECT_EQ(written.find("VICTIM.ZIP"), std::string::npos) << "a private entry was restored";
      EXPECT_EQ(written.find("PLANT.ZIP"), std::string::npos) << "a planted entry was restored";
    }
    area.expect_safe();
  }
}

// Things that are no file, planted as the good list: the run stops, the
// thing stays as it was.
TEST(AttackLinks, DeviceFifoOrDirectoryAsTheGoodListIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  struct Case {
    const char* what;
    std::function<bool(const std::string& path)> make;
    bool may_be_unavailable;  // skipped with a note when it cannot be made safely
  };
  const Case cases[] = {
      {"a block device node made by root",
       [](const std::string& p) { return !testing::make_harmless_block_device(p).empty(); }, true},
      {"a FIFO made by the board user",
       [](const std::string& p) { return testing::as_nobody([&] { return ::mkfifo(p.c_str(), 0666) == 0; }); },
       false},
      {"a directory made by the board user",
       [](const std::string& p) { return testing::as_nobody([&] { return ::mkdir(p.c_str(), 0777) == 0; }); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AttackArea area;
    lay_out(area, "OVERWRITE");
    const std::string output = area / "lists/AREA1.NEW";
    if (!c.make(output)) {
      ASSERT_TRUE(c.may_be_unavailable) << "could not make it";
      std::cout << "skipped: " << c.what << ": none that reaches no device can be made here\n";
      continue;
    }
    const FileState before = file_state(output);
    const FileState list_before = file_state(area / "lists/AREA1.DIR");

    expect_stopped(testing::run_as_root(area.dir()), 75);
    EXPECT_TRUE(file_state(output) == before) << "it was changed or removed";
    EXPECT_TRUE(file_state(area / "lists/AREA1.DIR") == list_before) << "the list changed";
    area.expect_safe();
  }
}

// A directory of the list's or the log's path replaced by the board user's
// link to a directory of root's: the run neither reads a private list there
// nor creates a file there.
TEST(AttackLinks, DirectoryLinkPlantedInAPathIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  struct Case {
    const char* what;
    Lines config;
    std::string stderr_start;
  };
  const Case cases[] = {
      {"the list's directory", {"MS=lists/sub/AREA1", "DI=files/", "OVERWRITE", "QUIET"},
       "veskorn: lists/sub/AREA1.DIR: Stopping with error 75"},
      {"the log's directory", {"MS=lists/AREA1", "DI=files/", "APPEND", "QUIET", "LOG=lists/sub/run.log"},
       "veskorn: Error 75 at pgm-ctr: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AttackArea area;
    put_files(area);
    area.list("AREA1", kList);
    area.config(c.config);
    const std::string private_dir = area.tmp() + "/private";
    ASSERT_EQ(::mkdir(private_dir.c_str(), 0700), 0);
    area.secret("private/AREA1.DIR", crlf({"HERE.ZIP  root's private entry", "NOPE.ZIP  root's private loss"}));
    ASSERT_TRUE(plant_link(private_dir, area / "lists/sub"));

    AttackRun r = testing::run_as_root(area.dir());
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 75) << r.err;
    EXPECT_EQ(r.err.rfind(c.stderr_start, 0), 0u) << r.err;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(private_dir)) names.push_back(e.path().filename());
    EXPECT_EQ(names, Lines{"AREA1.DIR"}) << "a file was made in root's directory";
    area.expect_safe();
  }
}

// The names the run opens with care, the log and the configuration, reached
// through a link the board user planted in a directory everyone may write:
// the link is refused where the walk meets it, whether it is a directory of
// the name itself, lies behind a link of root's that is followed, or lies on
// the way to a mapped drive's directory; and nothing is written anywhere.
TEST(AttackLinks, PlantedLinksOnTheWayToTheLogOrTheConfiguration) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const std::string refused = ": a symbolic link that others could have planted: not followed\n";
  const std::string not_roots = ": a root run takes its configuration only from root: chown root and chmod 600 it\n";
  struct Case {
    const char* what;
    const char* planted;       // nobody's link to root's real/, in a sticky directory everyone may write
    bool through_roots_link;   // root's pub/lnk leads to the planted pub2/l2
    bool mapped_drive;         // C: is pub/bbs
    const char* config;        // where the run is told its configuration is
    const char* log;           // LOG=, or nullptr
    const char* list;          // MS=
    std::string err;
  };
  const Case cases[] = {
      {"the log's directory is the link", "pub/sub", false, false, "veskorn.cfg", "pub/sub/run.log", "real/AREA1",
       "veskorn: Error 75 at pgm-ctr: 312: pub/sub/run.log" + refused},
      {"the configuration's directory is the link", "pub/sub", false, false, "pub/sub/veskorn.cfg", nullptr,
       "real/AREA1", "veskorn: Error 75 at pgm-ctr: 312: pub/sub/veskorn.cfg" + not_roots},
      {"the log behind root's link", "pub2/l2", true, false, "veskorn.cfg", "pub/lnk/run.log", "real/AREA1",
       "veskorn: Error 75 at pgm-ctr: 1909: pub/lnk/run.log" + refused},
      {"the configuration behind root's link", "pub2/l2", true, false, "pub/lnk/veskorn.cfg", nullptr, "real/AREA1",
       "veskorn: Error 75 at pgm-ctr: 1909: pub/lnk/veskorn.cfg" + not_roots},
      {"the log on a mapped drive", "pub/bbs", false, true, "veskorn.cfg", "C:\\run.log", "real/AREA1",
       "veskorn: Error 75 at pgm-ctr: 1909: C:\\run.log" + refused},
      {"the list on a mapped drive", "pub/bbs", false, true, "veskorn.cfg", nullptr, "C:\\AREA1",
       "veskorn: C:\\AREA1.DIR: Stopping with error 75: C:\\AREA1.DIR" + refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AttackArea area;
    put_files(area);
    for (const char* dir : {"pub", "pub2"}) {
      ASSERT_EQ(::mkdir((area / dir).c_str(), 0755), 0);
      ASSERT_EQ(::chmod((area / dir).c_str(), 01777), 0);
    }
    const std::string real = area / "real";
    area.put("real/AREA1.DIR", crlf(kList));
    ASSERT_TRUE(plant_link(real, area / c.planted));
    if (c.through_roots_link) {
      ASSERT_EQ(::symlink((area / "pub2/l2").c_str(), (area / "pub/lnk").c_str()), 0);
    }
    Lines config;
    if (c.mapped_drive) config.push_back("DRV=C:" + (area / "pub/bbs"));
    config.insert(config.end(), {std::string("MS=") + c.list, "DI=files/", "OVERWRITE", "QUIET"});
    if (c.log) config.push_back(std::string("LOG=") + c.log);
    if (std::string(c.config) == "veskorn.cfg") {
      area.config(config);
    } else {
      area.put("real/veskorn.cfg", crlf(config), 0600);
    }
    std::vector<std::pair<std::string, FileState>> before;
    for (const auto& e : std::filesystem::directory_iterator(real)) {
      before.emplace_back(e.path().filename(), file_state(e.path()));
    }
    const FileState real_before = file_state(real);

    testing::RunOptions options;
    options.config = c.config;
    AttackRun r = testing::run_as_root(area.dir(), options);
    ASSERT_FALSE(r.timed_out) << "the run did not end";
    EXPECT_EQ(r.status, 75) << r.err;
    EXPECT_EQ(r.err, c.err);
    std::vector<std::pair<std::string, FileState>> after;
    for (const auto& e : std::filesystem::directory_iterator(real)) {
      after.emplace_back(e.path().filename(), file_state(e.path()));
    }
    std::sort(before.begin(), before.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::sort(after.begin(), after.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ASSERT_EQ(after.size(), before.size()) << "a file was made in root's directory";
    for (size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i].first, before[i].first);
      EXPECT_TRUE(after[i].second == before[i].second) << after[i].first << " changed: " << testing::describe(after[i].second);
    }
    EXPECT_TRUE(file_state(real) == real_before) << "root's directory changed";
    EXPECT_FALSE(file_state(area / "run.log").exists) << "a log was made";
    area.expect_safe();
  }
}

// A link the board user planted as the good or bad list, or as a directory
// of the list's or the log's path, into a directory of root's that nobody
// else may read, is refused before anything is looked up through it: the
// same status, the same stderr line and the same log whether the name it
// points to, or a directory on its way, exists or not, so that nothing of
// root's directory shows.
TEST(AttackLinks, APlantedLinkTellsNothingOfWhereItPoints) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  struct Case {
    const char* what;
    const char* planted;  // in lists/
    Lines config;
  };
  const Case cases[] = {
      {"the good list", "AREA1.NEW", config_for("APPEND", {"LOG=run.log"})},
      {"the bad list", "AREA1.BAD", config_for("APPEND", {"LOG=run.log"})},
      {"the list's directory", "sub", {"MS=lists/sub/AREA1", "DI=files/", "APPEND", "QUIET", "LOG=run.log"}},
      {"the log's directory", "sub", config_for("APPEND", {"LOG=lists/sub/run.log"})},
      // Root's private list there, cleaned first, is one of the lists, whose
      // outputs no other list may share and which no list may have as its own.
      {"the good list, after a private list", "AREA1.NEW",
       {"MS=../private/sub/AREA1", "MS=lists/AREA1", "DI=files/", "APPEND", "QUIET", "LOG=run.log"}},
      {"the bad list, after a private list", "AREA1.BAD",
       {"MS=../private/sub/AREA1", "MS=lists/AREA1", "DI=files/", "OVERWRITE", "QUIET", "LOG=run.log"}},
      // Root's private list there is one of the lists, which the log must not be.
      {"the log", "run.log",
       {"MS=../private/sub/AREA1", "MS=lists/AREA1", "DI=files/", "APPEND", "QUIET", "LOG=lists/run.log"}},
  };
  const char* const targets[] = {"private/none/AREA1.NEW", "private/none", "private/sub/none", "private/sub/AREA1.DIR",
                                 "private/sub/AREA1.NEW", "private/sub/AREA1.BAD", "private/sub"};
  for (const Case& c : cases) {
    std::string first_err, first_log;
    for (const char* target : targets) {
      SCOPED_TRACE(std::string(c.what) + ": lists/" + c.planted + " -> " + target);
      AttackArea area;
      put_files(area);
      area.list("AREA1", kList);
      area.config(c.config);
      const std::string private_dir = area.tmp() + "/private";
      ASSERT_EQ(::mkdir(private_dir.c_str(), 0700), 0);
      ASSERT_EQ(::mkdir((private_dir + "/sub").c_str(), 0700), 0);
      area.secret("private/sub/AREA1.DIR", crlf({"HERE.ZIP  root's private entry"}));
      area.secret("private/sub/run.log", "root's private log\r\n");
      ASSERT_TRUE(plant_link(area.tmp() + "/" + target, area / ("lists/" + std::string(c.planted))));

      AttackRun r = testing::run_as_root(area.dir());
      ASSERT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, 75) << r.err;
      // The log's times aside, every run says the same.
      std::string log = file_state(area / "run.log").content;
      for (size_t at = 0; (at = log.find_first_of("0123456789", at)) != std::string::npos;) log[at++] = '#';
      if (first_err.empty()) {
        first_err = r.err;
        first_log = log;
      } else {
        EXPECT_EQ(r.err, first_err);
        EXPECT_EQ(log, first_log);
      }
      EXPECT_EQ(testing::read_file(area / "lists/AREA1.DIR"), crlf(kList));
      area.expect_safe();
    }
  }
}

// An existing log is appended to only when it is a plain file of root's
// (the owner of the configuration) with one link: what the board user put
// there is refused before a record is written.
TEST(AttackLinks, LogPlantedByABoardUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  enum Plant { kRootsLog, kOwnFile, kHardLink, kLinkToVictim };
  struct Case {
    const char* what;
    Plant plant;
    int status;
  };
  const Case cases[] = {
      {"root's own log (appended to)", kRootsLog, 0},
      {"a file of the board user's", kOwnFile, 75},
      {"the board user's hard link to a file of root's that anyone may write", kHardLink, 75},
      {"the board user's link to a private root file", kLinkToVictim, 75},
  };
  const std::string old_log = "  12:00:00 01-01-2026 VESK Begun.\r\n\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AttackArea area;
    lay_out(area, "APPEND", {"LOG=lists/run.log"});
    const std::string log = area / "lists/run.log";
    const std::string shared = area.tmp() + "/shared.txt";
    testing::write_file(shared, old_log);
    ASSERT_EQ(::chmod(shared.c_str(), 0666), 0);
    switch (c.plant) {
      case kRootsLog: area.put("lists/run.log", old_log); break;
      case kOwnFile:
        ASSERT_TRUE(testing::as_nobody([&] {
          int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
          return fd >= 0 && ::write(fd, old_log.data(), old_log.size()) == static_cast<ssize_t>(old_log.size()) &&
                 ::fchmod(fd, 0666) == 0 && ::close(fd) == 0;
        }));
        break;
      case kHardLink: ASSERT_TRUE(testing::as_nobody([&] { return ::link(shared.c_str(), log.c_str()) == 0; })); break;
      case kLinkToVictim: ASSERT_TRUE(plant_link(area.victim(), log)); break;
    }
    const FileState log_before = file_state(log);
    const FileState shared_before = file_state(shared);

    AttackRun r = testing::run_as_root(area.dir());
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(file_state(shared) == shared_before) << "the file of root's changed";
    if (c.status == 0) {
      const std::string now = testing::read_file(log);
      EXPECT_EQ(now.rfind(old_log, 0), 0u) << "the log lost its earlier runs";
      EXPECT_NE(now.find(" VESK Finished run."), std::string::npos);
    } else {
      EXPECT_EQ(r.err.rfind("veskorn: Error 75 at pgm-ctr: ", 0), 0u) << r.err;
      EXPECT_TRUE(file_state(log) == log_before) << "the planted log changed";
      EXPECT_EQ(testing::read_file(area / "lists/AREA1.DIR"), crlf(kList));
    }
    area.expect_safe();
  }
}

// A log that is one of the lists, by its name, in another letter case or
// through root's link: refused when it is opened, before any record lands
// in the list.
TEST(AttackLinks, LogThatIsAListIsRefusedBeforeAnyRecord) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const char* const logs[] = {"LOG=lists/AREA1.DIR", "LOG=LISTS/area1.dir", "LOG=log.lnk"};
  for (const char* log : logs) {
    SCOPED_TRACE(log);
    AttackArea area;
    lay_out(area, "APPEND", {log});
    ASSERT_EQ(::symlink("lists/AREA1.DIR", (area / "log.lnk").c_str()), 0);
    const FileState list_before = file_state(area / "lists/AREA1.DIR");

    AttackRun r = testing::run_as_root(area.dir());
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 70) << r.err;
    EXPECT_EQ(r.err.rfind("veskorn: Error 70 at pgm-ctr: ", 0), 0u) << r.err;
    EXPECT_TRUE(file_state(area / "lists/AREA1.DIR") == list_before) << "the list changed";
    EXPECT_FALSE(std::filesystem::exists(area / "lists/AREA1.NEW")) << "the run went on to the list";
    area.expect_safe();
  }
}

// A link in the upload directory counts as a file only when root or the
// owner of what it names made it: a board user learns nothing of root's
// private files by linking to them under a listed name.
TEST(AttackLinks, LinksPlantedInTheSearchPath) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  struct Case {
    const char* entry;
    std::function<bool(const AttackArea& area, const std::string& link)> make;
    bool found;
  };
  const Case cases[] = {
      {"PRIVATE.ZIP",  // nobody's link to root's private file
       [](const AttackArea& a, const std::string& l) { return plant_link(a.victim(), l); }, false},
      {"PUBLIC.ZIP",  // nobody's link to a file of root's that anyone may read
       [](const AttackArea& a, const std::string& l) {
         testing::write_file(a.tmp() + "/public.txt", "public\r\n");
         ::chmod((a.tmp() + "/public.txt").c_str(), 0644);
         return plant_link(a.tmp() + "/public.txt", l);
       },
       false},
      {"ROOTS.ZIP",  // root's link to root's private file
       [](const AttackArea& a, const std::string& l) { return ::symlink(a.victim().c_str(), l.c_str()) == 0; }, true},
      {"MINE.ZIP",  // nobody's link to nobody's own file
       [](const AttackArea& a, const std::string& l) {
         const std::string own = a.tmp() + "/own";
         if (::mkdir(own.c_str(), 0755) != 0 || ::chown(own.c_str(), kNobody, kNogroup) != 0) return false;
         return testing::as_nobody([&] {
           int fd = ::open((own + "/mine.dat").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
           return fd >= 0 && ::close(fd) == 0 && ::symlink((own + "/mine.dat").c_str(), l.c_str()) == 0;
         });
       },
       true},
  };
  AttackArea area;
  // The upload directory, where every board user may put files.
  ASSERT_EQ(::chmod((area / "files").c_str(), 01777), 0);
  Lines list, good, bad;
  for (const Case& c : cases) {
    ASSERT_TRUE(c.make(area, area / ("files/" + std::string(c.entry)))) << c.entry;
    const std::string line = std::string(c.entry) + "  uploaded";
    list.push_back(line);
    (c.found ? good : bad).push_back(line);
  }
  area.list("AREA1", list);
  area.config(config_for("OVERWRITE"));

  AttackRun r = testing::run_as_root(area.dir());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing::read_file(area / "lists/AREA1.DIR"), crlf(good));
  EXPECT_EQ(testing::read_file(area / "lists/AREA1.BAD"), crlf(bad));
  area.expect_safe();
}

// A search directory that a board user replaced by a link to a private
// directory is no search directory: the run stops with 76 whatever is in
// it, so the planter learns nothing of its files. Root's own link leads on.
TEST(AttackLinks, ASearchDirectoryPlantedAsALink) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  for (bool roots_link : {false, true}) {
    SCOPED_TRACE(roots_link ? "root's link" : "the board user's link");
    AttackArea area;
    ASSERT_EQ(::chmod((area / "files").c_str(), 01777), 0);
    const std::string secret = area.tmp() + "/private";
    ASSERT_EQ(::mkdir(secret.c_str(), 0700), 0);
    testing::write_file(secret + "/SECRET.ZIP", "x");
    const std::string link = area / "files/sub";
    if (roots_link) {
      ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
    } else {
      ASSERT_TRUE(plant_link(secret, link));
    }
    area.list("AREA1", {"SECRET.ZIP  private", "NOPE.ZIP  nowhere"});
    area.config({"MS=lists/AREA1", "DI=files/sub/", "OVERWRITE", "QUIET"});
    const auto list_before = file_state(area / "lists/AREA1.DIR");
    AttackRun r = testing::run_as_root(area.dir());
    if (roots_link) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(testing::read_file(area / "lists/AREA1.DIR"), crlf({"SECRET.ZIP  private"}));
    } else {
      EXPECT_EQ(r.status, 76) << r.err;
      EXPECT_TRUE(file_state(area / "lists/AREA1.DIR") == list_before) << "the list changed";
    }
    area.expect_safe();
  }
}

// A search directory reached through a chain of links: another user's link
// in a sticky directory leads to a link the board user planted, which leads
// to that other user's private directory. The planted link is no way to a
// search directory, exactly as when it leads there straight: the run stops
// with 76 and the list is untouched, so the planter learns nothing of what
// the private directory holds.
TEST(AttackLinks, ASearchDirectoryReachedThroughAChainOfLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  constexpr uid_t kOther = 12345;
  for (bool chain : {false, true}) {
    SCOPED_TRACE(chain ? "pub/files (the other user's) -> pub2/l2 (planted) -> private" : "pub/files (planted) -> private");
    AttackArea area;
    for (const char* dir : {"pub", "pub2"}) {
      ASSERT_EQ(::mkdir((area / dir).c_str(), 0755), 0);
      ASSERT_EQ(::chmod((area / dir).c_str(), 01777), 0);
    }
    const std::string private_dir = area / "private";
    ASSERT_EQ(::mkdir(private_dir.c_str(), 0700), 0);
    area.put("private/HERE.ZIP", "x", 0644, kOther, kOther);
    ASSERT_EQ(::chown(private_dir.c_str(), kOther, kOther), 0);
    if (chain) {
      ASSERT_TRUE(plant_link(private_dir, area / "pub2/l2"));
      ASSERT_EQ(::symlink((area / "pub2/l2").c_str(), (area / "pub/files").c_str()), 0);
      ASSERT_EQ(::lchown((area / "pub/files").c_str(), kOther, kOther), 0);
    } else {
      ASSERT_TRUE(plant_link(private_dir, area / "pub/files"));
    }
    area.list("AREA1", {"HERE.ZIP  a", "GONE.ZIP  b"});
    area.config({"MS=lists/AREA1", "DI=pub/files/", "OVERWRITE", "QUIET"});
    const FileState list_before = file_state(area / "lists/AREA1.DIR");

    AttackRun r = testing::run_as_root(area.dir());
    ASSERT_FALSE(r.timed_out) << "the run did not end";
    EXPECT_EQ(r.status, 76) << r.err;
    EXPECT_EQ(r.err, "veskorn: lists/AREA1.DIR: Stopping with error 76: pub/files/: search directory not found\n");
    EXPECT_TRUE(file_state(area / "lists/AREA1.DIR") == list_before) << "the list changed";
    EXPECT_FALSE(file_state(area / "lists/AREA1.BAD").exists) << "a bad list was made";
    area.expect_safe();
  }
}

// The good and bad lists of a list get its bits and owner from the start,
// whatever the umask of the run.
TEST(AttackModes, OutputsGetTheListsModeAndOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  struct Case {
    const char* what;
    mode_t mode;
    uid_t uid;
    gid_t gid;
    mode_t umask;
    bool safe;
  };
  const Case cases[] = {
      {"root's private list, safe mode, umask 000", 0600, 0, 0, 0, true},
      {"root's private list, safe mode, umask 022", 0600, 0, 0, 022, true},
      {"root's private list replaced, umask 000", 0600, 0, 0, 0, false},
      {"the board user's list, safe mode, umask 000", 0640, kNobody, kNogroup, 0, true},
      {"the board user's list, safe mode, umask 077", 0640, kNobody, kNogroup, 077, true},
      {"the board user's list replaced, umask 000", 0640, kNobody, kNogroup, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AttackArea area;
    area.put("files/HERE.ZIP", "x");
    area.put("files/ALSO.ZIP", "x");
    area.list("AREA1", kList, c.mode, c.uid, c.gid);
    area.config(config_for("OVERWRITE", c.safe ? Lines{"SAFE"} : Lines{}));
    testing::RunOptions options;
    options.umask = c.umask;

    AttackRun r = testing::run_as_root(area.dir(), options);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* name : {"lists/AREA1.NEW", "lists/AREA1.BAD", "lists/AREA1.DIR"}) {
      if (!c.safe && std::string(name) == "lists/AREA1.NEW") continue;
      SCOPED_TRACE(name);
      FileState s = file_state(area / name);
      ASSERT_TRUE(s.exists);
      EXPECT_TRUE(S_ISREG(s.mode));
      EXPECT_EQ(s.mode & 07777, c.mode);
      EXPECT_EQ(s.uid, c.uid);
      EXPECT_EQ(s.gid, c.gid);
    }
    EXPECT_EQ(testing::read_file(area / "lists/AREA1.DIR"), crlf(c.safe ? kList : kGood));
    area.expect_safe();
  }
}

// While a run works on root's private list, a board user who keeps trying
// to read its good and bad list never gets a byte of them.
TEST(AttackModes, PrivateListsOutputsAreNeverReadableDuringTheRun) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  AttackArea area;
  area.put("files/HERE.ZIP", "x");
  area.put("files/ALSO.ZIP", "x");
  area.list("AREA1", kList, 0600);
  // Not quiet and on a terminal: the missing file's beep holds the run
  // while its outputs are open.
  area.config({"MS=lists/AREA1", "DI=files/", "OVERWRITE", "SAFE"});
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  int seen[2];
  ASSERT_EQ(::pipe(seen), 0);
  pid_t watcher = ::fork();
  if (watcher == 0) {
    ::close(stop[1]);
    ::close(seen[0]);
    ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
    testing::as_nobody([&] {
      const std::string names[] = {area / "lists/AREA1.NEW", area / "lists/AREA1.BAD"};
      char c;
      while (::read(stop[0], &c, 1) < 0) {
        for (const std::string& n : names) {
          int fd = ::open(n.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
          if (fd >= 0) {
            (void)!::write(seen[1], n.data(), n.size());
            ::close(fd);
          }
        }
      }
      return true;
    });
    ::_exit(0);
  }
  ::close(stop[0]);
  ::close(seen[1]);
  testing::RunOptions on_terminal;
  on_terminal.on_terminal = true;
  AttackRun r = testing::run_as_root(area.dir(), on_terminal);
  ::close(stop[1]);
  char buf[4096];
  ssize_t n = ::read(seen[0], buf, sizeof buf);
  ::close(seen[0]);
  ::waitpid(watcher, nullptr, 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LE(n, 0) << "the board user opened " << std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  area.expect_safe();
}

// What getfacl says of `path`, without its header.
std::string getfacl(const std::string& path) {
  std::string text;
  FILE* p = ::popen(("getfacl -cp '" + path + "' 2>&1").c_str(), "r");
  if (p == nullptr) return "<popen failed>";
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  ::pclose(p);
  return text;
}

// A list with an access ACL: the list put in place has the same ACL, and
// its group bits (the ACL's mask) are not widened.
TEST(AttackModes, ReplacedListKeepsItsAcl) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  if (std::system("command -v setfacl >/dev/null 2>&1 && command -v getfacl >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs setfacl and getfacl (the acl package)";
  }
  AttackArea area;
  lay_out(area, "OVERWRITE");
  const std::string list = area / "lists/AREA1.DIR";
  ASSERT_EQ(::chmod(list.c_str(), 0600), 0);
  ASSERT_EQ(std::system(("setfacl -m u:nobody:rw '" + list + "'").c_str()), 0);
  const std::string acl_before = getfacl(list);
  ASSERT_NE(acl_before.find("user:nobody:rw-"), std::string::npos) << acl_before;
  const mode_t mode_before = file_state(list).mode & 07777;

  AttackRun r = testing::run_as_root(area.dir());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing::read_file(list), crlf(kGood));
  EXPECT_EQ(getfacl(list), acl_before);
  EXPECT_EQ(file_state(list).mode & 07777, mode_before);
  area.expect_safe();
}

// A default ACL that the board user gives the list directory never lets
// the user into a file the run creates there: the good and bad lists (the
// bad list's rewrite included), the log. Each file's mode bits alone say
// who may open it, and the list put in place has the ACL its list had: none.
TEST(AttackModes, DefaultAclOfTheListDirectoryWidensNoNewFile) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  if (std::system("command -v setfacl >/dev/null 2>&1 && command -v getfacl >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs setfacl and getfacl (the acl package)";
  }
  struct Case {
    const char* what;
    mode_t mode;  // the list's
    Lines options;
    Lines files;  // the files the run creates and keeps, in lists/
  };
  const Case cases[] = {
      {"a 0640 list, safe mode", 0640, {"OVERWRITE", "SAFE"}, {"AREA1.NEW", "AREA1.BAD", "clean.log"}},
      {"a 0660 list, safe mode", 0660, {"APPEND", "SAFE"}, {"AREA1.NEW", "AREA1.BAD", "clean.log"}},
      {"a 0660 list replaced", 0660, {"OVERWRITE"}, {"AREA1.DIR", "AREA1.BAD", "clean.log"}},
      {"a 0640 list replaced, its bad list rewritten without a restored entry",
       0640,
       {"OVERWRITE", "RESTORE"},
       {"AREA1.DIR", "AREA1.BAD", "clean.log"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AttackArea area;
    put_files(area);
    area.list("AREA1", kList, c.mode);
    // An entry of an earlier run whose file is there again: RESTORE brings it back.
    area.put("files/BACK.ZIP", "x");
    area.put("lists/AREA1.BAD", crlf({"BACK.ZIP  restored"}), c.mode);
    Lines extra(c.options.begin() + 1, c.options.end());
    extra.push_back("LOG=lists/clean.log");
    area.config(config_for(c.options[0].c_str(), extra));
    ASSERT_TRUE(testing::as_nobody(
        [&] { return std::system(("setfacl -d -m u:nobody:rwx '" + area / "lists" + "'").c_str()) == 0; }));
    ASSERT_NE(getfacl(area / "lists").find("default:user:nobody:rwx"), std::string::npos);

    AttackRun r = testing::run_as_root(area.dir());
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& name : c.files) {
      SCOPED_TRACE(name);
      const std::string path = area / ("lists/" + name);
      ASSERT_TRUE(file_state(path).exists);
      EXPECT_EQ(getfacl(path).find("user:nobody"), std::string::npos) << getfacl(path);
      for (int access : {O_RDONLY, O_WRONLY}) {
        EXPECT_FALSE(testing::as_nobody([&] {
          int fd = ::open(path.c_str(), access | O_NOCTTY | O_NONBLOCK);
          return fd >= 0 && ::close(fd) == 0;
        })) << "the board user opened it " << (access == O_RDONLY ? "to read" : "to write");
      }
    }
    EXPECT_EQ(file_state(area / "lists/clean.log").mode & 07777, 0600u);
    area.expect_safe();
  }
}

// A list whose ACL keeps its own group out (the group bits are then the
// mask, which another entry needs): the bad list and a safe run's good list
// get no ACL, so their group bits must not let that group in.
TEST(AttackModes, AListsAclThatKeepsItsGroupOutKeepsItOutOfTheOutputs) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  if (std::system("command -v setfacl >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs setfacl (the acl package)";
  }
  for (const char* mode : {"OVERWRITE", "APPEND"}) {
    SCOPED_TRACE(mode);
    AttackArea area;
    put_files(area);
    area.list("AREA1", kList, 0640);
    const std::string list = area / "lists/AREA1.DIR";
    // The board user's group owns the list but may not read it; root may, by a named entry.
    ASSERT_EQ(::chown(list.c_str(), 0, 65534), 0);
    ASSERT_EQ(std::system(("setfacl -m g::---,u:root:r--,m::r-- '" + list + "'").c_str()), 0);
    ASSERT_FALSE(testing::as_nobody([&] {
      int fd = ::open(list.c_str(), O_RDONLY | O_NOCTTY);
      return fd >= 0 && ::close(fd) == 0;
    })) << "the fixture's list is readable by the board user";
    area.config(config_for(mode, {"SAFE"}));

    AttackRun r = testing::run_as_root(area.dir());
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* name : {"lists/AREA1.NEW", "lists/AREA1.BAD"}) {
      SCOPED_TRACE(name);
      const std::string path = area / name;
      ASSERT_TRUE(file_state(path).exists);
      EXPECT_EQ(file_state(path).mode & 070, 0u);
      EXPECT_FALSE(testing::as_nobody([&] {
        int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        return fd >= 0 && ::close(fd) == 0;
      })) << "the board user read it";
    }
    area.expect_safe();
  }
}

// Files a board user plants beside the lists under hidden names, the name
// an earlier version of the program used for the bad list's rewrite among
// them, and a directory: a root run, rewriting the bad list without a
// restored entry and in overwrite mode putting a new bad list in place,
// neither opens, replaces nor removes any of them.
TEST(AttackNames, FilesPlantedUnderHiddenNamesBesideTheListsAreLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  for (const ListsDir& d : kListsDirs) {
    for (const char* mode : {"OVERWRITE", "APPEND"}) {
      SCOPED_TRACE(std::string(d.what) + ", " + mode);
      AttackArea area(d.mode, d.owner);
      put_files(area);
      area.put("files/BACK.ZIP", "x");
      area.list("AREA1", kList);
      area.put("lists/AREA1.BAD", crlf({"BACK.ZIP  its file is back"}));
      area.config(config_for(mode, {"RESTORE"}));
      const std::string predicted = ".veskorn-" + std::to_string(file_state(area / "lists/AREA1.BAD").ino) + ".new";
      const Lines planted = {predicted, ".veskorn-AAAAAAAAAAAA", ".veskorn-dir"};
      ASSERT_TRUE(testing::as_nobody([&] {
        for (size_t i = 0; i < 2; ++i) {
          int fd = ::open((area / ("lists/" + planted[i])).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
          if (fd < 0 || ::write(fd, "the board user's own\n", 21) != 21 || ::close(fd) != 0) return false;
        }
        return ::mkdir((area / ("lists/" + planted[2])).c_str(), 0755) == 0;
      }));
      std::vector<FileState> before;
      for (const std::string& name : planted) before.push_back(file_state(area / ("lists/" + name)));

      AttackRun r = testing::run_as_root(area.dir());
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(testing::read_file(area / "lists/AREA1.DIR").find("BACK.ZIP"), std::string::npos);
      EXPECT_EQ(testing::read_file(area / "lists/AREA1.BAD").find("BACK.ZIP"), std::string::npos);
      for (size_t i = 0; i < planted.size(); ++i) {
        EXPECT_TRUE(file_state(area / ("lists/" + planted[i])) == before[i]) << planted[i] << " changed";
      }
      for (const auto& e : std::filesystem::directory_iterator(area / "lists")) {
        const std::string name = e.path().filename();
        if (name.rfind(".veskorn-", 0) == 0) {
          EXPECT_NE(std::find(planted.begin(), planted.end(), name), planted.end()) << "left " << name;
        }
      }
      area.expect_safe();
    }
  }
}

}  // namespace
}  // namespace veskorn
