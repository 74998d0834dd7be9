// The door of the lists' files, run in this process on real files in a
// temporary directory: what each verb opens, makes or puts in place, and
// each refusal it raises, with its run error, its position, its words and
// the name it gives.
#include "files/list_store.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "files/new_file.h"
#include "files/paths.h"
#include "files/run_error.h"
#include "support/fault_env.h"
#include "support/temp_dir.h"

namespace veskorn {
namespace {

using testing::TempDir;

// What a step raised: number 0 when it raised nothing.
RunError raised(const std::function<void()>& step) {
  // A step that raises something other than RunError is not caught here: it goes on to the test
  // framework and fails the test. A step that raises nothing comes back as number 0, so a table
  // can hold its successful cases beside its refusals and compare both the same way.
  try {
    step();
  } catch (const RunError& e) {
    return e;
  }
  return RunError{0, 0};
}

// The answer to open_list's question whether the run already holds a lock for this file. Null
// means it does not, so the store takes a lock of its own; the second open in the first test
// answers with a lock instead.
std::shared_ptr<Descriptor> no_earlier_lock(const FileInfo&) { return nullptr; }

// Looks at a name with lstat, so a symbolic link would be judged itself and not its target. The
// initializer of st zeroes it before the constructor's body runs; a test that needs to know
// whether the name exists must ask present.
struct StatOf {
  explicit StatOf(const std::string& path) { present = ::lstat(path.c_str(), &st) == 0; }
  bool present;
  struct stat st {};
};

// The members are built in the order they stand, each over a reference to an earlier one: paths_
// over env_, files_ over paths_, store_ over files_. Destruction runs the other way, so the
// temporary directory outlives what works in it. Keep the order when adding a member.
class ListStoreTest : public ::testing::Test {
 protected:
  ListStore::List open_list(const std::string& name = "") {
    return store_.open_list(name.empty() ? dir_ / "lists/AREA1.DIR" : name, no_earlier_lock);
  }
  // The number is borrowed: list still owns the descriptor and must outlive the calls that get it.
  int name_dir(const ListStore::List& list) const { return list.name_dir->get(); }

  TempDir dir_;
  FaultEnv env_;
  Paths paths_{env_};
  TextFiles files_{paths_};
  ListStore store_{files_};
};

// The list is asked for in the wrong case, and both path and entry must come back as the names
// stand on disk. Its two lines end differently, LF first and then CR LF, and it has to count as an
// LF list.
TEST_F(ListStoreTest, OpensTheListLockedWithItsDirectoriesAndLineEnd) {
  dir_.write("lists/AREA1.DIR", "A.ZIP a\nB.ZIP b\r\n");
  ListStore::List list = open_list(dir_ / "LISTS/area1.dir");
  EXPECT_EQ(list.path, dir_ / "lists/AREA1.DIR");
  EXPECT_EQ(list.entry, "AREA1.DIR");
  EXPECT_EQ(list.info.ino, StatOf(dir_ / "lists/AREA1.DIR").st.st_ino);
  EXPECT_TRUE(store_.lf_list());
  EXPECT_EQ(files_.read_line(kListFile), "A.ZIP a");
  // The lock is held by a descriptor of its own: another open of the file cannot take it.
  const int other = ::open((dir_ / "lists/AREA1.DIR").c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  // flock conflicts between separate opens of a file even inside one process, so a second open
  // here is enough to show that the lock is held.
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
  // A list opened again by an entry of its own keeps the lock it was given.
  files_.close(kListFile);
  long locks = 0;
  // The hook sees each call by name and returns the errno to fail it with. Returning 0 lets the
  // call through, so here it merely counts locks.
  env_.fail_when([&](const std::string& call, const std::string&) {
    if (call == "lock") ++locks;
    return 0;
  });
  // The lookup hands back the first open's lock. It must be shared and not taken anew: a second
  // flock through another open of the file would run into the lock this process holds already.
  ListStore::List again = store_.open_list(dir_ / "lists/AREA1.DIR", [&](const FileInfo&) { return list.lock; });
  EXPECT_EQ(again.lock, list.lock);
  EXPECT_EQ(locks, 0);
}

// Each case gets a directory, environment and store of its own, so neither a lock nor an injected
// failure carries over to the next one.
TEST_F(ListStoreTest, RefusesAListItCannotOpenOrLock) {
  struct Case {
    const char* what;
    std::function<void(TempDir&)> lay_out;
    int lock_errno;  // the lock's failure, 0: none
    int run_error;
    int position;
    const char* words;
    bool named;  // the run error names the list (a lock's failure: the step above does)
  };
  const auto list_file = [](TempDir& dir) { dir.write("lists/AREA1.DIR", "A.ZIP a\r\n"); };
  // The lock's errno decides: EWOULDBLOCK means that someone else holds it and gives 70, EBADF is
  // a plain failure and gives 51. ENOLCK and EOPNOTSUPP say that the file system has no locks, and
  // there the list opens all the same, so the expected number is 0.
  const Case cases[] = {
      {"missing", [](TempDir& dir) { dir.mkdir("lists"); }, 0, 53, 229, "file not found", true},
      {"a directory", [](TempDir& dir) { dir.mkdir("lists/AREA1.DIR"); }, 0, 75, 219,
       "a directory, FIFO or socket, not a file", true},
      {"locked by another run", list_file, EWOULDBLOCK, 70, 2002, "locked by another run", true},
      {"a lock that fails", list_file, EBADF, 51, 2003, "", false},
      {"no locks on this file system", list_file, ENOLCK, 0, 0, "", false},
      {"no locks on this file system, told otherwise", list_file, EOPNOTSUPP, 0, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.lay_out(dir);
    FaultEnv env;
    env.fail_when([&](const std::string& call, const std::string&) { return call == "lock" ? c.lock_errno : 0; });
    Paths paths(env);
    TextFiles files(paths);
    const std::string name = dir / "lists/AREA1.DIR";
    RunError e = raised([&] { ListStore(files).open_list(name, no_earlier_lock); });
    EXPECT_EQ(e.number, c.run_error);
    EXPECT_EQ(e.position, c.position);
    // Nothing was raised, so there are no words and no name to compare.
    if (e.number == 0) continue;
    EXPECT_EQ(e.words, c.words);
    EXPECT_EQ(e.about, c.named ? name : "");
  }
}

// The old good list has to be replaced by another file, not written over. The test compares inode
// numbers to tell the two apart, and for that the old inode must not be freed, or the new file
// could be given the same number.
TEST_F(ListStoreTest, CreatesTheGoodListAnewWithTheListsRights) {
  dir_.write("lists/AREA1.DIR", "A.ZIP a\n");
  dir_.write("lists/AREA1.NEW", "an old good list\r\n");
  const ino_t old = StatOf(dir_ / "lists/AREA1.NEW").st.st_ino;
  const int held_open = ::open((dir_ / "lists/AREA1.NEW").c_str(), O_RDONLY);  // its inode stays taken
  ListStore::List list = open_list();
  // To chown, -1 means that this id is to be left as it is. The test thus asks for a mode alone
  // and needs no right to give files away.
  NewFileRights rights{0640, static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
  ListStore::Output good =
      store_.create_good_list(name_dir(list), dir_ / "lists/AREA1.NEW", "AREA1.NEW", rights, output_line_end(true));
  files_.write(kGoodFile, "A.ZIP a");
  files_.end_line(kGoodFile);
  files_.close(kGoodFile);
  const StatOf now(dir_ / "lists/AREA1.NEW");
  EXPECT_EQ(good.entry, "AREA1.NEW");
  EXPECT_EQ(good.info.ino, now.st.st_ino);
  EXPECT_NE(now.st.st_ino, old);  // made anew, not emptied
  // The mask keeps the setuid, setgid and sticky bits in the comparison, so a stray one would fail
  // the test too.
  EXPECT_EQ(now.st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir_.read("lists/AREA1.NEW"), "A.ZIP a\n");
  ::close(held_open);
}

// Both outputs are covered by one table. The mode matters to the bad list alone, so the good
// list's cases carry kNone as a filler; for a bad list kNone is itself a reason to refuse, even
// with no file there.
TEST_F(ListStoreTest, RefusesAnOutputThatIsNoFileToWrite) {
  struct Case {
    const char* what;
    const char* output;  // AREA1.NEW or AREA1.BAD
    BadListMode mode;    // for a bad list
    std::function<void(TempDir&)> lay_out;
    int run_error;
    int position;
    const char* words;
  };
  const Case cases[] = {
      {"good list: a directory", "AREA1.NEW", BadListMode::kNone, [](TempDir& d) { d.mkdir("lists/AREA1.NEW"); }, 75,
       219, "a directory, FIFO or socket, not a file"},
      {"good list: read-only",
       "AREA1.NEW", BadListMode::kNone,
       [](TempDir& d) { ::chmod(d.write("lists/AREA1.NEW", "x").c_str(), 0444); }, 75, 222,
       "read-only: the owner has no write permission"},
      {"bad list: no mode configured", "AREA1.BAD", BadListMode::kNone, [](TempDir&) {}, 54, 201,
       "no bad-list mode: add OVERWRITE or APPEND to the configuration"},
      {"bad list: a second link", "AREA1.BAD", BadListMode::kAppend,
       [](TempDir& d) { ::link(d.write("lists/AREA1.BAD", "x\r\n").c_str(), (d / "other").c_str()); }, 75, 223,
       "not a plain file (one link, owned by root or the owner of its list or configuration)"},
      {"bad list: a FIFO, overwrite mode", "AREA1.BAD", BadListMode::kOverwrite,
       [](TempDir& d) { ::mkfifo((d / "lists/AREA1.BAD").c_str(), 0644); }, 75, 219,
       "a directory, FIFO or socket, not a file"},
      {"bad list: read-only, append mode", "AREA1.BAD", BadListMode::kAppend,
       [](TempDir& d) { ::chmod(d.write("lists/AREA1.BAD", "x").c_str(), 0444); }, 75, 222,
       "read-only: the owner has no write permission"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("lists/AREA1.DIR", "A.ZIP a\r\n");
    c.lay_out(dir);
    FaultEnv env;
    Paths paths(env);
    TextFiles files(paths);
    ListStore store(files);
    // The list comes first because the outputs depend on it: they are opened through its
    // directory's descriptor, with the rights it gives them, and a bad list's owner is judged
    // against the list's.
    ListStore::List list = store.open_list(dir / "lists/AREA1.DIR", no_earlier_lock);
    const std::string path = dir / (std::string("lists/") + c.output);
    // The output's name picks the file number, and the number then picks the verb to call and the
    // name and number the error must carry.
    const int number = std::string(c.output) == "AREA1.NEW" ? kGoodFile : kBadFile;
    RunError e = raised([&] {
      if (number == kGoodFile) {
        store.create_good_list(list.name_dir->get(), path, "AREA1.NEW", list.output_rights, "\r\n");
      } else {
        store.open_bad_list(list.name_dir->get(), path, "AREA1.BAD", list.output_rights, list.info.uid, c.mode,
                            "\r\n");
      }
    });
    EXPECT_EQ(e.number, c.run_error);
    EXPECT_EQ(e.position, c.position);
    EXPECT_EQ(e.words, c.words);
    EXPECT_EQ(e.about, number == kGoodFile ? "AREA1.NEW" : "AREA1.BAD");
    EXPECT_EQ(e.file, number);
    // A refusal must leave the number free, whether it came before or after the file was opened.
    EXPECT_FALSE(files.is_open(number));
  }
}

TEST_F(ListStoreTest, OpensTheBadListInItsMode) {
  struct Case {
    BadListMode mode;
    bool old;  // an old bad list is there
  };
  for (const Case c : {Case{BadListMode::kAppend, true}, Case{BadListMode::kAppend, false},
                       Case{BadListMode::kOverwrite, true}, Case{BadListMode::kOverwrite, false}}) {
    SCOPED_TRACE(std::string(c.mode == BadListMode::kAppend ? "append" : "overwrite") + (c.old ? ", old" : ", none"));
    TempDir dir;
    dir.write("lists/AREA1.DIR", "A.ZIP a\r\n");
    if (c.old) dir.write("lists/AREA1.BAD", "OLD.ZIP old\r\n");
    FaultEnv env;
    Paths paths(env);
    TextFiles files(paths);
    ListStore store(files);
    ListStore::List list = store.open_list(dir / "lists/AREA1.DIR", no_earlier_lock);
    // The line end asked for is LF although the old bad list has CR LF. Append mode must leave the
    // old bytes alone and end just the new line with LF, which gives "OLD.ZIP old\r\nGONE.ZIP
    // gone\n".
    const FileInfo judged = store.open_bad_list(list.name_dir->get(), dir / "lists/AREA1.BAD", "AREA1.BAD",
                                                list.output_rights, list.info.uid, c.mode, "\n");
    // Taken after the open and before the first write: in append mode with no old bad list, the
    // file looked at here is the one the open has just made.
    const StatOf before(dir / "lists/AREA1.BAD");
    // Append mode: the bad list itself, made when there was none; overwrite mode: the old one.
    EXPECT_EQ(judged.ino, c.mode == BadListMode::kAppend || c.old ? before.st.st_ino : 0);
    files.write(kBadFile, "GONE.ZIP gone");
    files.end_line(kBadFile);
    // Closed before the checks, so that what was written is in the file when it is read back.
    files.close(kBadFile);
    if (c.mode == BadListMode::kAppend) {
      EXPECT_EQ(dir.read("lists/AREA1.BAD"), std::string(c.old ? "OLD.ZIP old\r\n" : "") + "GONE.ZIP gone\n");
    } else {
      // The new file has no name yet: the old bad list stays as it is, or there is none.
      EXPECT_EQ(StatOf(dir / "lists/AREA1.BAD").present, c.old);
      if (c.old) {
        EXPECT_EQ(dir.read("lists/AREA1.BAD"), "OLD.ZIP old\r\n");
      }
    }
  }
}

// The first open makes the log with mode 0600, the second adds to it. The hard link made
// afterwards raises its link count to two, and the same log that was joined a moment ago is then
// refused.
TEST_F(ListStoreTest, OpensOrJoinsTheLogAsTheConfigurationsOwnersAlone) {
  FileInfo configuration;
  configuration.uid = ::geteuid();
  configuration.gid = ::getegid();
  store_.open_log(dir_ / "clean.log", configuration);
  files_.write(kLogFile, "first");
  files_.end_line(kLogFile);
  files_.close(kLogFile);
  EXPECT_EQ(StatOf(dir_ / "clean.log").st.st_mode & 07777, 0600u);
  store_.open_log(dir_ / "clean.log", configuration);
  files_.write(kLogFile, "second");
  files_.end_line(kLogFile);
  files_.close(kLogFile);
  EXPECT_EQ(dir_.read("clean.log"), "first\r\nsecond\r\n");

  ::link((dir_ / "clean.log").c_str(), (dir_ / "other.log").c_str());
  RunError e = raised([&] { store_.open_log(dir_ / "clean.log", configuration); });
  EXPECT_EQ(e.number, 75);
  EXPECT_EQ(e.position, 223);
  EXPECT_EQ(e.file, kLogFile);
}

// A list with its good list written and the list's tail after its end mark
// copied to it, ready to be replaced.
class ListStorePlacingTest : public ListStoreTest {
 protected:
  // Two reads take the list up to its end mark, at byte 21, where at_end must already be true
  // though 8 bytes follow. Those 8 are what copy_list_tail carries over, so it has to run while
  // both files are open. GONE.ZIP's line is left out, and the good list comes to 9 + 8 = 17 bytes.
  void SetUp() override {
    dir_.write("lists/AREA1.DIR", kList);
    list_ = open_list();
    files_.read_line(kListFile);
    files_.read_line(kListFile);
    good_ = store_.create_good_list(name_dir(list_), dir_ / "lists/AREA1.NEW", "AREA1.NEW", list_.output_rights,
                                    "\r\n");
    files_.write(kGoodFile, "A.ZIP a");
    files_.end_line(kGoodFile);
    EXPECT_TRUE(files_.at_end(kListFile));
    const ListStore::Tail tail = store_.copy_list_tail();
    place_.read_end = tail.read_end;
    place_.tail_start = tail.start;
    files_.close(kGoodFile);
    files_.close(kListFile);
    // From here place_ takes plain descriptor numbers owned by list_ and good_. Both must stay
    // alive until the replacement is over; closing the two file numbers above does not end them.
    place_.list = list_.lock->get();
    place_.list_dir = list_.dir->get();
    place_.list_entry = list_.entry;
    place_.opened = list_.info;
    place_.good = good_.file->get();
    place_.good_dir = good_.dir->get();
    place_.good_entry = good_.entry;
    place_.good_info = good_.info;
    place_.list_path = list_.path;
    place_.good_path = dir_ / "lists/AREA1.NEW";
    place_.list_shown = "AREA1.DIR";
    place_.good_shown = "AREA1.NEW";
    // Collects each reason with a semicolon after it, so that a test sees how many were told and
    // in what order. SetUp does not clear told_; a test that runs it again has to.
    place_.refused = [this](std::string_view why) { told_ += std::string(why) + ";"; };
    bad_ = ::open((dir_ / "lists").c_str(), O_RDONLY | O_DIRECTORY);  // something to sync
  }
  // Some tests call this themselves to start another round, and the framework calls it once more
  // at the end, so each call needs a SetUp before it. Emptying list_ lets go of the lock, without
  // which the next SetUp could be refused the same list as locked.
  void TearDown() override {
    ::close(bad_);
    list_ = {};
    good_ = {};
  }

  // Prepares, then puts the good list in place and keeps the lines added.
  bool replace() {
    // The order matters: the checks come before a name moves, and last, the old list's state at
    // the move, is what keep_lines_added measures later additions against. The result is true when
    // nothing was added.
    store_.prepare_replacement(place_, bad_);
    const FileInfo last = store_.put_good_list_in_place(place_);
    return store_.keep_lines_added(place_, last);
  }

  // 9 + 12 + 8 = 29 bytes: a line to keep, a line to drop, and the end mark with its tail.
  static constexpr const char* kList = "A.ZIP a\r\nGONE.ZIP g\r\n\x1a tail\r\n";
  ListStore::List list_;
  ListStore::Output good_;
  ListStore::Replacement place_;
  std::string told_;
  int bad_ = -1;
};

TEST_F(ListStorePlacingTest, PutsTheGoodListInPlaceByExchangeOrRename) {
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "rename");
    if (!exchange) {
      // Once more, with what the first round left as the list.
      TearDown();
      // Set between the rounds and not undone, so the round with exchange has to come first.
      env_.without_rename_exchange();
      SetUp();
    }
    // Read before the replacement, since the good list's name is gone after it. Finding the same
    // inode under the list's name shows that the file itself was moved there and not copied.
    const ino_t good = StatOf(dir_ / "lists/AREA1.NEW").st.st_ino;
    EXPECT_TRUE(replace());
    EXPECT_EQ(dir_.read("lists/AREA1.DIR"), "A.ZIP a\r\n\x1a tail\r\n");
    EXPECT_EQ(StatOf(dir_ / "lists/AREA1.DIR").st.st_ino, good);
    EXPECT_FALSE(StatOf(dir_ / "lists/AREA1.NEW").present);
    EXPECT_EQ(told_, "");
  }
}

TEST_F(ListStorePlacingTest, RefusesAListOrGoodListThatChanged) {
  struct Case {
    const char* what;
    std::function<void(TempDir&)> meanwhile;
    int run_error;
    int position;
    const char* about;
    const char* told;
  };
  // The grown list has 32 bytes where 29 were read. It is the one case that also reports through
  // refused; the others speak through the run error alone.
  const Case cases[] = {
      {"the list grew", [](TempDir& d) { d.write("lists/AREA1.DIR", "A.ZIP a\r\nGONE.ZIP g\r\nNEW.ZIP n\r\n"); }, 70,
       1506, "", "changed;"},
      {"the list is gone", [](TempDir& d) { ::unlink((d / "lists/AREA1.DIR").c_str()); }, 53, 1504, "", ""},
      {"the list is read-only", [](TempDir& d) { ::chmod((d / "lists/AREA1.DIR").c_str(), 0444); }, 75, 1505, "",
       ""},
      {"the good list is gone", [](TempDir& d) { ::unlink((d / "lists/AREA1.NEW").c_str()); }, 53, 1507, "AREA1.NEW",
       ""},
      {"the good list was swapped",
       [](TempDir& d) {
         // Written under another name and then renamed, so that AREA1.NEW names a different file
         // while place_ still holds the descriptor of the one that was written.
         d.write("lists/OTHER", "PLANTED.ZIP p\r\n");
         ::rename((d / "lists/OTHER").c_str(), (d / "lists/AREA1.NEW").c_str());
       },
       70, 1508, "AREA1.NEW", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Ends the round before, or for the first case the framework's own SetUp. What follows undoes
    // the last case's changes: the read-only list must get its write permission back before SetUp
    // writes it again.
    TearDown();
    dir_.write("lists/AREA1.NEW", "");
    ::unlink((dir_ / "lists/AREA1.NEW").c_str());
    ::chmod((dir_ / "lists/AREA1.DIR").c_str(), 0644);
    told_.clear();
    SetUp();
    const std::string before = dir_.read("lists/AREA1.DIR");
    c.meanwhile(dir_);
    RunError e = raised([&] { replace(); });
    EXPECT_EQ(e.number, c.run_error);
    EXPECT_EQ(e.position, c.position);
    EXPECT_EQ(e.about, c.about);
    EXPECT_EQ(told_, c.told);
    // Nothing was put in place.
    if (StatOf(dir_ / "lists/AREA1.DIR").present && c.position != 1506) {
      // Passed over for the case that rewrote the list itself and for the one that removed it,
      // where there is no earlier content to find.
      EXPECT_EQ(dir_.read("lists/AREA1.DIR"), before);
    }
  }
}

TEST_F(ListStorePlacingTest, LeavesAListThatAnotherProcessHasOpen) {
  // A second open in this process plays the other one; read-only is enough to have the replacement
  // refused.
  const int other = ::open((dir_ / "lists/AREA1.DIR").c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  RunError e = raised([&] { replace(); });
  ::close(other);
  EXPECT_EQ(e.number, 70);
  EXPECT_EQ(e.position, 1530);
  EXPECT_EQ(e.words, "open in another process; not replaced, the next run cleans it");
  EXPECT_EQ(told_, "open in another process;");
  EXPECT_EQ(dir_.read("lists/AREA1.DIR"), kList);
}

TEST_F(ListStorePlacingTest, KeepsLinesAddedAfterTheLastLook) {
  store_.prepare_replacement(place_, bad_);
  // The name now leads to the good list, but place_.list still refers to the old file. Opening it
  // through /proc/self/fd reaches that file without a name and gives a descriptor that can write.
  const FileInfo last = store_.put_good_list_in_place(place_);
  // The board appends to the old file, which it still has open.
  const int board = ::open(("/proc/self/fd/" + std::to_string(place_.list)).c_str(), O_WRONLY);
  ASSERT_GE(board, 0);
  // The old list ends at byte 29, so these 12 bytes are a plain append to it. They must turn up
  // after the good list's 17 bytes, behind the copied tail.
  ASSERT_EQ(::pwrite(board, "LATE.ZIP l\r\n", 12, static_cast<off_t>(last.size)), 12);
  ::close(board);
  EXPECT_FALSE(store_.keep_lines_added(place_, last));
  EXPECT_EQ(dir_.read("lists/AREA1.DIR"), "A.ZIP a\r\n\x1a tail\r\nLATE.ZIP l\r\n");
}

}  // namespace
}  // namespace veskorn

namespace veskorn {
namespace {

// The caller's last callback says whether the bad list is still as it was read. A false answer
// must give up the rewrite with 70 and leave the old lines and no second file.
TEST_F(ListStoreTest, RewritesABadListOnlyWhileItIsAsItWasRead) {
  for (const bool still : {true, false}) {
    SCOPED_TRACE(still ? "as read" : "changed meanwhile");
    const std::string bad = dir_.write("lists/AREA1.BAD", "BACK.ZIP b\r\nGONE.ZIP g\r\n");
    ::chmod(bad.c_str(), 0640);
    struct stat st;
    ASSERT_EQ(::lstat(bad.c_str(), &st), 0);
    FileInfo like;
    like.dev = st.st_dev;
    like.ino = st.st_ino;
    like.mode = st.st_mode;
    like.uid = static_cast<uid_t>(-1);
    like.gid = static_cast<gid_t>(-1);
    const int dir = ::open((dir_ / "lists").c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    // An assertion that fails in here leaves the lambda and not the test; the checks after the
    // call would then show the damage.
    auto fill = [&](int fd) { ASSERT_EQ(::write(fd, "GONE.ZIP g\r\n", 12), 12); };
    // The position passed in, 9905, is not the one expected for a changed list: that refusal has
    // its own, 2106.
    RunError e = raised([&] { store_.rewrite_bad_list(dir, "AREA1.BAD", like, fill, [&] { return still; }, site(9905)); });
    ::close(dir);
    if (still) {
      EXPECT_EQ(e.number, 0);
      EXPECT_EQ(dir_.read("lists/AREA1.BAD"), "GONE.ZIP g\r\n");
      EXPECT_EQ(StatOf(bad).st.st_mode & 07777, 0640u);
    } else {
      EXPECT_EQ(e.number, 70);
      EXPECT_EQ(e.position, 2106);
      EXPECT_EQ(dir_.read("lists/AREA1.BAD"), "BACK.ZIP b\r\nGONE.ZIP g\r\n");
    }
    // No hidden name is left behind either way.
    EXPECT_EQ(dir_.list("lists"), std::vector<std::string>{"AREA1.BAD"});
  }
}

}  // namespace
}  // namespace veskorn

namespace veskorn {
namespace {

// A new bad list beside the old one, on its way to the bad list's name.
class NewBadListTest : public ListStoreTest {
 protected:
  // Makes the new file, holding `lines`, beside the bad list; with `old`,
  // the bad list there now is the one it is to replace.
  ListStore::NewBadList make(const std::string& lines, bool old) {
    ListStore::NewBadList bad;
    bad.path = dir_ / "lists/AREA1.BAD";
    bad.dir = std::make_shared<Descriptor>(env_, ::open((dir_ / "lists").c_str(), O_PATH | O_DIRECTORY));
    bad.entry = "AREA1.BAD";
    NewFile made;
    // EXPECT and not ASSERT, because a failed ASSERT returns without a value and this function has
    // one to return.
    EXPECT_EQ(make_new_file(env_, bad.dir->get(), NewFileRights{}, &made), 0);
    EXPECT_EQ(::write(made.fd.get(), lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    bad.new_name = made.name;
    // Ownership of the descriptor moves to the shared pointer; the name was copied out just
    // before, as the later steps find the file by it.
    bad.file = std::make_shared<Descriptor>(std::move(made.fd));
    if (old) {
      const int fd = ::open(bad.path.c_str(), O_RDONLY);
      bad.old = std::make_shared<Descriptor>(env_, fd);
      // Taken from the open descriptor, so it describes the file held here whatever the name leads
      // to later.
      EXPECT_EQ(env_.fstat(fd, &bad.old_info), 0);
    }
    return bad;
  }
};

TEST_F(NewBadListTest, GoesInPlaceOrIsRefusedWhenANameChangedMeanwhile) {
  struct Case {
    const char* what;
    const char* before;     // the bad list before the run; nullptr: none
    const char* meanwhile;  // what takes the name before the move; nullptr: nothing
    int run_error;
    int position;
  };
  const Case cases[] = {
      {"none before", nullptr, nullptr, 0, 0},
      {"none before, one made meanwhile", nullptr, "PLANTED.ZIP p\r\n", 70, 2206},
      {"an old one", "OLD.ZIP o\r\n", nullptr, 0, 0},
      {"an old one, swapped meanwhile", "OLD.ZIP o\r\n", "PLANTED.ZIP p\r\n", 70, 2209},
  };
  for (const bool exchange : {true, false}) {
    if (!exchange) env_.without_rename_exchange();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (exchange ? "" : ", no exchange"));
      ::unlink((dir_ / "lists/AREA1.BAD").c_str());
      // A case with no bad list before writes nothing into the directory, yet make opens it and
      // needs it to be there.
      dir_.mkdir("lists");
      if (c.before != nullptr) dir_.write("lists/AREA1.BAD", c.before);
      ListStore::NewBadList bad = make("GONE.ZIP g\r\n", c.before != nullptr);
      // The swap comes after make has recorded the old bad list, so the name no longer leads to
      // the file in old_info. With none before, the name should have been free; the two refusals
      // differ by position, 2206 and 2209.
      if (c.meanwhile != nullptr) {
        dir_.write("lists/OTHER", c.meanwhile);
        ::rename((dir_ / "lists/OTHER").c_str(), (dir_ / "lists/AREA1.BAD").c_str());
      }
      store_.name_new_bad_list(bad);
      EXPECT_FALSE(bad.new_name.empty());
      RunError e = raised([&] { store_.place_new_bad_list(bad); });
      EXPECT_EQ(e.number, c.run_error);
      EXPECT_EQ(e.position, c.position);
      if (e.number != 0) {
        EXPECT_EQ(e.words, words_for(70, Operation::kCompare));
        // Nothing moved: what had the name has it still, the new file only its hidden one.
        EXPECT_EQ(dir_.read("lists/AREA1.BAD"), c.meanwhile);
        EXPECT_FALSE(bad.in_place);
        // A refused placing leaves the new file under its hidden name, and it is for the caller to
        // remove it.
        store_.remove_new_name(bad);
        EXPECT_EQ(dir_.list("lists"), std::vector<std::string>{"AREA1.BAD"});
        continue;
      }
      EXPECT_TRUE(bad.in_place);
      EXPECT_EQ(dir_.read("lists/AREA1.BAD"), "GONE.ZIP g\r\n");
      EXPECT_EQ(bad.old_name.empty(), c.before == nullptr);
      if (c.before != nullptr) {
        // The old bad list is kept under a name of its own after the move, so that it can still be
        // put back until remove_old_bad_list drops it.
        EXPECT_EQ(dir_.read("lists/" + bad.old_name), c.before);
      }
      store_.remove_old_bad_list(bad);
      EXPECT_EQ(dir_.list("lists"), std::vector<std::string>{"AREA1.BAD"});
    }
  }
}

TEST_F(NewBadListTest, IsTakenBackWhenItsListIsNot) {
  for (const bool old : {true, false}) {
    SCOPED_TRACE(old ? "an old one" : "none before");
    ::unlink((dir_ / "lists/AREA1.BAD").c_str());
    dir_.mkdir("lists");
    if (old) dir_.write("lists/AREA1.BAD", "OLD.ZIP o\r\n");
    ListStore::NewBadList bad = make("GONE.ZIP g\r\n", old);
    store_.name_new_bad_list(bad);
    store_.place_new_bad_list(bad);
    // Undoes the placing: an old bad list gets its name back with its content, and where there was
    // none the name goes away. With remove_new_name after it, the directory must look as it did
    // before make.
    store_.take_back_new_bad_list(bad);
    store_.remove_new_name(bad);
    EXPECT_FALSE(bad.in_place);
    if (old) {
      EXPECT_EQ(dir_.read("lists/AREA1.BAD"), "OLD.ZIP o\r\n");
      EXPECT_EQ(dir_.list("lists"), std::vector<std::string>{"AREA1.BAD"});
    } else {
      EXPECT_TRUE(dir_.list("lists").empty());
    }
  }
}

}  // namespace
}  // namespace veskorn
