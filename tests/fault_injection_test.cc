// Every file and directory call of a run fails in turn, with each of the
// failures a disk or a file system really gives; after every such run the
// area on disk must show that nothing was lost: each list is as it was or is
// its complete good list, every line of a list is in the list, its good list
// or its bad list, the bad list of a list that was not replaced is as it was
// before the run (none when there was none), the activity log holds whole
// records (one may be cut off at the failure), no other file changed, and
// the run ended with the run error the failure stands for, through the
// ending its recovery state gives.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "run/run.h"
#include "support/area.h"
#include "support/fault_env.h"
#include "support/temp_dir.h"
#include "support/whole_run.h"

namespace veskorn {
namespace {

using testing::AreaFiles;

struct ListFiles {
  std::string configured;  // the list name as the configuration gives it, "@" for the root
  std::string list;        // the list, its good list and its bad list as stored, relative
  std::string good;
  std::string bad;
  // Lines of the bad list as laid out that must stand, after every run, in
  // the list or its bad list (entries whose files are back, with RESTORE).
  std::vector<std::string> held = {};
};

struct Scenario {
  const char* name;
  AreaFiles files;
  std::vector<ListFiles> lists;
  std::string log;  // relative; empty when the run has no log
};

const char* const kConfig = "veskorn.cfg";

// Master and FMS lists with missing files, a file found only in another
// letter case, a "\" line, continuation lines after the last file line, an
// end mark inside the FMS list; an existing bad list in append mode and an
// existing log that ends in an end mark.
Scenario master_and_fms() {
  Scenario s{"master and FMS, append, log", {}, {}, "clean.log"};
  s.files = {
      {kConfig,
       "' fault injection area\r\nMS=@/lists/AREA1\r\nFM=@/lists/UPLOADS\r\nDI=@/files/a/\r\n"
       "DI=@/files/b/\r\nAPPEND\r\nLOG=@/clean.log\r\n"},
      {"files/a/GAME1.ZIP", "x"},
      {"files/a/game2.zip", "x"},
      {"files/a/UTIL.ZIP", "x"},
      {"files/b/LATE.ZIP", "x"},
      {"lists/AREA1.DIR",
       " Games of the month\r\nGAME1.ZIP  a game\r\n about a file that went\r\nGONE1.ZIP  missing\r\n"
       "\\CP/M heading\r\nGAME2.ZIP  stored in lower case\r\nLATE.ZIP  in the second search path\r\n"
       "NODESC\r\n trailing continuation\r\n"},
      {"lists/AREA1.BAD", "OLD.ZIP  from an earlier run\r\n"},
      {"lists/UPLOADS.DIR",
       "UTIL.ZIP  a utility\r\n its second line\r\nGONE2.ZIP  missing\r\n gone, line two\r\n"
       "LATE.ZIP upload\r\n\x1a tail after the mark\r\nSTRAY.ZIP\r\n"},
      {"clean.log", "  12:00:00 01-01-2026 VESK Begun.\r\n! 12:00:01 01-01-2026 VESK Finished run.\r\n\r\n\x1a"},
  };
  s.lists = {{"@/lists/AREA1.DIR", "lists/AREA1.DIR", "lists/AREA1.NEW", "lists/AREA1.BAD"},
             {"@/lists/UPLOADS.DIR", "lists/UPLOADS.DIR", "lists/UPLOADS.NEW", "lists/UPLOADS.BAD"}};
  return s;
}

// Two master lists in overwrite mode and quiet mode, no log: one stored in
// lower case (its good and bad lists are named from the stored name), one
// with lines ended by line feeds alone; an old bad list that the run's new
// one replaces with its list.
Scenario two_masters_overwrite() {
  Scenario s{"two master lists, overwrite, quiet", {}, {}, ""};
  s.files = {
      {kConfig, "MS=@/lists/AREA2\nMS=@/lists/AREA3\nDI=@/files/\nOVERWRITE\nQUIET\n"},
      {"files/KEEP.ZIP", "x"},
      {"files/Keep2.Arj", "x"},
      {"lists/area2.dir", "KEEP.ZIP  kept\r\n kept, more\r\n lost, more\r\nLOST.ZIP  lost\r\n"},
      {"lists/area2.BAD", "STALE.ZIP  emptied by the run\r\n"},
      {"lists/AREA3.DIR", "KEEP2.ARJ  kept too\nLOST3.ZIP  lost too\n and its second line\n"},
  };
  s.lists = {{"@/lists/AREA2.DIR", "lists/area2.dir", "lists/area2.NEW", "lists/area2.BAD"},
             {"@/lists/AREA3.DIR", "lists/AREA3.DIR", "lists/AREA3.NEW", "lists/AREA3.BAD"}};
  return s;
}

// Two FMS lists and a new log: continuation lines before the first file
// line, a missing file before the next list's head (which stays in that
// list's good list).
Scenario two_fms_new_log() {
  Scenario s{"two FMS lists, new log", {}, {}, "logs/run.log"};
  s.files = {
      {kConfig, "FM=@/lists/NEW1\r\nFM=@/lists/NEW2\r\nDI=@/files/\r\nAPPEND\r\nLOG @/logs/run.log\r\n"},
      {"logs/", ""},
      {"files/HERE.ZIP", "x"},
      {"lists/NEW1.DIR", " head of the list\r\nHERE.ZIP  here\r\n here, more\r\nGONE.ZIP  gone\r\n"},
      {"lists/NEW2.DIR", " still about gone\r\nHERE.ZIP  here again\r\n"},
  };
  s.lists = {{"@/lists/NEW1.DIR", "lists/NEW1.DIR", "lists/NEW1.NEW", "lists/NEW1.BAD"},
             {"@/lists/NEW2.DIR", "lists/NEW2.DIR", "lists/NEW2.NEW", "lists/NEW2.BAD"}};
  return s;
}

// Safe mode: the lists themselves are never touched.
Scenario safe_mode() {
  Scenario s{"safe mode", {}, {}, "safe.log"};
  s.files = {
      {kConfig, "SAFE\r\nMS=@/lists/SAFE\r\nDI=@/files/\r\nAPPEND\r\nLOG=@/safe.log\r\n"},
      {"files/A.ZIP", "x"},
      {"lists/SAFE.DIR", "A.ZIP  here\r\nB.ZIP  gone\r\n"},
  };
  s.lists = {{"@/lists/SAFE.DIR", "lists/SAFE.DIR", "lists/SAFE.NEW", "lists/SAFE.BAD"}};
  return s;
}

// RESTORE in append mode: bad lists holding entries whose files are back
// (one whose name the list already lists, one after which an end mark
// stands), entries still missing, lines outside any entry.
Scenario restore_append() {
  Scenario s{"RESTORE, append, log", {}, {}, "clean.log"};
  s.files = {
      {kConfig,
       "MS=@/lists/AREA1\r\nFM=@/lists/UPLOADS\r\nDI=@/files/\r\nAPPEND\r\nRESTORE\r\nLOG=@/clean.log\r\n"},
      {"files/A.ZIP", "x"},
      {"files/BACK1.ZIP", "x"},
      {"files/back2.zip", "x"},
      {"files/U.ZIP", "x"},
      {"files/UBACK.ZIP", "x"},
      {"lists/AREA1.DIR", " about a\r\nA.ZIP a\r\nGONE.ZIP gone\r\n"},
      {"lists/AREA1.BAD",
       "OLD.ZIP still missing\r\n about back1\r\nBACK1.ZIP back\r\nA.ZIP listed already\r\nBACK2.ZIP\r\n"
       "\x1a after the mark\r\n"},
      {"lists/UPLOADS.DIR", "U.ZIP u\r\n u 1\r\nUGONE.ZIP g\r\n"},
      {"lists/UPLOADS.BAD", " head\r\nUBACK.ZIP back\r\n uback 1\r\nOLDU.ZIP old\r\n"},
  };
  s.lists = {{"@/lists/AREA1.DIR", "lists/AREA1.DIR", "lists/AREA1.NEW", "lists/AREA1.BAD",
              {"OLD.ZIP still missing", " about back1", "BACK1.ZIP back", "A.ZIP listed already", "BACK2.ZIP"}},
             {"@/lists/UPLOADS.DIR", "lists/UPLOADS.DIR", "lists/UPLOADS.NEW", "lists/UPLOADS.BAD",
              {" head", "UBACK.ZIP back", " uback 1", "OLDU.ZIP old"}}};
  return s;
}

// RESTORE in overwrite mode: the entries to restore open the new bad list,
// which takes the old one's place only with the list.
Scenario restore_overwrite() {
  Scenario s = restore_append();
  s.name = "RESTORE, overwrite, quiet";
  s.log = "";
  s.files.erase("clean.log");
  s.files[kConfig] = "MS=@/lists/AREA1\nFM=@/lists/UPLOADS\nDI=@/files/\nOVERWRITE\nRESTORE\nQUIET\n";
  s.lists[0].held = {" about back1", "BACK1.ZIP back", "BACK2.ZIP"};
  s.lists[1].held = {"UBACK.ZIP back", " uback 1"};
  return s;
}

// Append mode over bad lists that end in an end mark with bytes after it,
// and in an unfinished line: a stopped run writes back what its lines covered.
Scenario append_over_end_marks() {
  Scenario s{"append over end marks", {}, {}, ""};
  s.files = {
      {kConfig, "MS=@/lists/AREA1\r\nFM=@/lists/UP\r\nDI=@/files/\r\nAPPEND\r\nQUIET\r\n"},
      {"files/A.ZIP", "x"},
      {"lists/AREA1.DIR", "A.ZIP a\r\n about gone\r\nGONE.ZIP gone\r\n"},
      {"lists/AREA1.BAD", "OLD.ZIP old\r\n\x1a tail after the mark\r\n"},
      {"lists/UP.DIR", "GONE2.ZIP gone\r\n gone, more\r\nA.ZIP a\r\n"},
      {"lists/UP.BAD", "OLDUP.ZIP no line end"},
  };
  s.lists = {{"@/lists/AREA1.DIR", "lists/AREA1.DIR", "lists/AREA1.NEW", "lists/AREA1.BAD"},
             {"@/lists/UP.DIR", "lists/UP.DIR", "lists/UP.NEW", "lists/UP.BAD"}};
  return s;
}

// Safe mode in overwrite mode: the new bad lists take the old ones' place
// at the run's end only.
Scenario safe_overwrite() {
  Scenario s{"safe mode, overwrite", {}, {}, ""};
  s.files = {
      {kConfig, "SAFE\r\nMS=@/lists/SAFE\r\nFM=@/lists/UP\r\nDI=@/files/\r\nOVERWRITE\r\nQUIET\r\n"},
      {"files/A.ZIP", "x"},
      {"lists/SAFE.DIR", "A.ZIP  here\r\nB.ZIP  gone\r\n"},
      {"lists/SAFE.BAD", "OLD.ZIP  last night's\r\n"},
      {"lists/UP.DIR", "C.ZIP  gone\r\n c, more\r\n"},
  };
  s.lists = {{"@/lists/SAFE.DIR", "lists/SAFE.DIR", "lists/SAFE.NEW", "lists/SAFE.BAD"},
             {"@/lists/UP.DIR", "lists/UP.DIR", "lists/UP.NEW", "lists/UP.BAD"}};
  return s;
}

using testing::ScratchDir;

struct Outcome {
  int status = 0;
  std::string stderr_text;
  long calls = 0;
  long writes = 0;
  bool fired = false;
  std::vector<FaultEnv::Call> calls_made;
  std::vector<std::string> logged;  // the same calls as the log shows them
  // The number of the configuration's close that starts the first list pass
  // (its first close after the lock; the lookups of its path close theirs
  // before), 0 when there was none.
  long config_closed = 0;
};

// fail_at > 0: that file/directory call fails with err, and with
// `from_then_on` every later one too. short_at > 0: that write takes one byte
// only, as on a disk that has just filled up.
Outcome run_once(const std::string& root, long fail_at, int err, long short_at = 0, bool from_then_on = false) {
  FaultEnv env;
  if (short_at > 0) env.short_write(short_at, 1);
  if (from_then_on) {
    env.fail_when([fail_at, err, n = 0L](const std::string&, const std::string&) mutable {
      return ++n > fail_at ? err : 0;
    });
  }
  env.use_fake_clock(timespec{1'767'268'800, 0});
  // No mount table: media that is not mounted plays no part here.
  env.set_table("/etc/fstab", "");
  env.set_table("/proc/self/mountinfo", "");
  env.fail_call(fail_at, err);
  std::string cfg = root + "/" + kConfig;
  char arg0[] = "veskorn";
  std::vector<char> arg1(cfg.begin(), cfg.end());
  arg1.push_back('\0');
  char* argv[] = {arg0, arg1.data(), nullptr};
  Outcome out;
  out.status = run_program(env, 2, argv);
  out.stderr_text = env.stderr_output();
  out.calls = env.file_calls();
  out.fired = env.fault_fired();
  out.calls_made = env.calls();
  out.logged = env.log();
  out.writes = env.writes();
  const long locked = env.first_call([](const FaultEnv::Call& c) { return c.kind == "lock"; });
  if (locked > 0) {
    out.config_closed = env.first_call(
        [](const FaultEnv::Call& c) { return c.kind == "close" && testing::ends_with(c.path, "/" + std::string(kConfig)); },
        locked);
  }
  return out;
}

std::string with_root(const std::string& text, const std::string& root) {
  std::string out;
  for (char c : text) {
    if (c == '@') {
      out += root;
    } else {
      out += c;
    }
  }
  return out;
}

// The run errors a failed call may end a run with.
std::set<int> allowed_run_errors(int err, const FaultEnv::Call& call) {
  const std::string& kind = call.kind;
  std::set<int> allowed;
  switch (err) {
    case ENOSPC: allowed = {61}; break;
    case EIO: allowed = {72}; break;
    case EACCES: allowed = {75}; break;
    case ENOENT:
      allowed = {53, 76};
      // A file to be written that vanishes between its lookup and its open is
      // created afresh, never over another; when it is there again, that is
      // a refusal.
      if (kind == "open" || kind == "lookup") allowed.insert(75);
      // A new file's name is made by a link.
      if (kind == "link") allowed.insert(76);
      break;
    case EROFS: allowed = {70}; break;
    case EMFILE: allowed = {67}; break;
  }
  // The rename's own numbers; the replacement's existence checks, lookups
  // and opens of a name in the directory that holds it, give 53.
  if (kind == "rename") allowed.insert({58, 74, 76});
  if (kind == "open" || kind == "lookup") allowed.insert(53);
  return allowed;
}

// The lists' inodes: a list with the inode it had was not replaced.
std::map<std::string, ino_t> list_inodes(const std::string& root, const std::vector<ListFiles>& lists) {
  std::map<std::string, ino_t> out;
  for (const ListFiles& l : lists) {
    struct stat st;
    if (::stat((root + "/" + l.list).c_str(), &st) == 0) out[l.list] = st.st_ino;
  }
  return out;
}

bool hidden_file_of_the_run(const std::string& name) { return name.find("/.veskorn-") != std::string::npos; }

struct Totals {
  long runs = 0;
  long faults = 0;
  long survived = 0;
  long lines_checked = 0;
  long lines_lost = 0;
};

class FaultInjection : public ::testing::Test {
 protected:
  void run_every_fault(const Scenario& s, bool from_then_on = false) {
    ScratchDir tmp;
    const std::string root = tmp.path() + "/area";

    // The clean run: its call count and what it leaves.
    testing::lay_out_area(root, s.files, '@');
    Outcome clean = run_once(root, 0, 0);
    ASSERT_EQ(clean.status, 0) << s.name << ": " << clean.stderr_text;
    AreaFiles done = testing::snapshot(root);
    // The first list pass starts by closing the configuration file; right
    // after it the pass designates its recovery point.
    ASSERT_GT(clean.config_closed, 0);
    const long first_list_call = clean.config_closed + 1;

    std::set<std::string> may_change;
    for (const ListFiles& l : s.lists) may_change.insert({l.list, l.good, l.bad});
    if (!s.log.empty()) may_change.insert(s.log);

    const int errnos[] = {ENOSPC, EIO, EACCES, ENOENT, EROFS, EMFILE};
    for (long k = 1; k <= clean.calls; ++k) {
      const FaultEnv::Call& call = clean.calls_made[static_cast<size_t>(k - 1)];
      const std::string& logged = clean.logged[static_cast<size_t>(k - 1)];
      for (int err : errnos) {
        testing::lay_out_area(root, s.files, '@');
        AreaFiles before = testing::snapshot(root);
        const auto inodes = list_inodes(root, s.lists);
        Outcome o = run_once(root, k, err, 0, from_then_on);
        AreaFiles after = testing::snapshot(root);
        const auto inodes_after = list_inodes(root, s.lists);
        ++totals_.runs;
        if (o.fired) ++totals_.faults;
        std::string where = std::string(s.name) + ": call " + std::to_string(k) + " (" + logged + ") fails with " +
                            std::strerror(err) + "; exit " + std::to_string(o.status) + ", stderr \"" +
                            o.stderr_text + "\"";
        if (check(s, root, before, after, done, may_change, o, err, call, k >= first_list_call, where,
                  from_then_on, replaced_lists(inodes, inodes_after))) {
          ++totals_.survived;
        }
      }
    }
  }

  // Every write of the clean run takes only one byte in turn: the disk fills
  // up in the middle of an item.
  void run_every_short_write(const Scenario& s) {
    ScratchDir tmp;
    const std::string root = tmp.path() + "/area";
    testing::lay_out_area(root, s.files, '@');
    Outcome clean = run_once(root, 0, 0);
    ASSERT_EQ(clean.status, 0) << s.name << ": " << clean.stderr_text;
    AreaFiles done = testing::snapshot(root);
    std::set<std::string> may_change;
    for (const ListFiles& l : s.lists) may_change.insert({l.list, l.good, l.bad});
    if (!s.log.empty()) may_change.insert(s.log);
    // The header's records are written before any recovery point exists,
    // before the first list pass closes the configuration file.
    ASSERT_GT(clean.config_closed, 0);
    const long first_protected_write =
        std::count_if(clean.calls_made.begin(), clean.calls_made.begin() + clean.config_closed,
                      [](const FaultEnv::Call& c) { return c.kind == "write"; }) +
        1;
    for (long w = 1; w <= clean.writes; ++w) {
      testing::lay_out_area(root, s.files, '@');
      AreaFiles before = testing::snapshot(root);
      const auto inodes = list_inodes(root, s.lists);
      Outcome o = run_once(root, 0, 0, w);
      AreaFiles after = testing::snapshot(root);
      const auto inodes_after = list_inodes(root, s.lists);
      ++totals_.runs;
      if (o.fired) ++totals_.faults;
      std::string where = std::string(s.name) + ": write " + std::to_string(w) + " takes one byte; exit " +
                          std::to_string(o.status) + ", stderr \"" + o.stderr_text + "\"";
      // Run error 61, or a normal end after the FMS retry point opened the list again.
      if (o.fired && o.status != 61 && o.status != 0) {
        ADD_FAILURE() << where << ": a short write to a disk file is run error 61";
      }
      const FaultEnv::Call write{"write", -1, "", ""};
      if (check(s, root, before, after, done, may_change, o, ENOSPC, write, w >= first_protected_write, where, false,
                replaced_lists(inodes, inodes_after))) {
        ++totals_.survived;
      }
    }
  }

  static std::set<std::string> replaced_lists(const std::map<std::string, ino_t>& then,
                                              const std::map<std::string, ino_t>& now) {
    std::set<std::string> out;
    for (const auto& [list, ino] : then) {
      auto it = now.find(list);
      if (it != now.end() && it->second != ino) out.insert(list);
    }
    return out;
  }

  // All checks of one run; false (with failures reported) when one fails.
  bool check(const Scenario& s, const std::string& root, const AreaFiles& before, const AreaFiles& after,
             const AreaFiles& done, const std::set<std::string>& may_change, const Outcome& o, int err,
             const FaultEnv::Call& call, bool protected_run, const std::string& where, bool from_then_on,
             const std::set<std::string>& replaced) {
    bool ok = true;
    auto fail = [&](const std::string& what) {
      ADD_FAILURE() << where << ": " << what;
      ok = false;
    };

    // The ending and its report.
    if (o.status != 0) {
      std::set<int> allowed = allowed_run_errors(err, call);
      if (allowed.count(o.status) == 0) fail("run error " + std::to_string(o.status) + " does not fit the failure");
      // One line, and after what scripts match, the file concerned and the words.
      const bool one_line = !o.stderr_text.empty() && o.stderr_text.back() == '\n' &&
                            o.stderr_text.find('\n') == o.stderr_text.size() - 1;
      auto names_file_in_words = [&](const std::string& head) {
        if (!one_line || o.stderr_text.rfind(head, 0) != 0) return false;
        const std::string rest = o.stderr_text.substr(head.size());
        const size_t gap = rest.find(": ");
        return gap != std::string::npos && gap > 0 && rest.size() > gap + 3;
      };
      bool stopper = false;
      for (const ListFiles& l : s.lists) {
        stopper = stopper || names_file_in_words("veskorn: " + with_root(l.configured, root) + ": Stopping with error " +
                                                 std::to_string(o.status) + ": ");
      }
      bool fatal = o.stderr_text.rfind("veskorn: Error " + std::to_string(o.status) + " at pgm-ctr: ", 0) == 0 &&
                   one_line && o.stderr_text.find(": ", o.stderr_text.find("pgm-ctr: ") + 9) != std::string::npos;
      // A disk that goes on failing fails the Stopper's closing of the files
      // too, or the second attempt of the FMS retry: the fatal report then.
      if (protected_run && !stopper && !(from_then_on && fatal)) {
        fail("a run error with a recovery point in force ends through the Stopper");
      }
      if (!protected_run && !fatal) fail("a run error before the first list gives the fatal report");
    } else if (!o.stderr_text.empty()) {
      fail("a normal end writes nothing to standard error");
    }

    // Every list is whole: as it was, or its complete good list.
    for (const ListFiles& l : s.lists) {
      auto now = after.find(l.list);
      if (now == after.end()) {
        fail(l.list + " is missing");
        continue;
      }
      const std::string& original = before.at(l.list);
      const std::string& cleaned = done.at(l.list);
      if (now->second != original && now->second != cleaned) fail(l.list + " is neither the old list nor its good list");
      if (o.status == 0 && now->second != cleaned) fail(l.list + " not replaced although the run ended normally");
      if (o.status == 0 && done.count(l.bad) && after.count(l.bad) && after.at(l.bad) != done.at(l.bad)) {
        fail(l.bad + " differs from a clean run's although the run ended normally");
      }

      // No line lost.
      auto texts = [&](std::initializer_list<std::string> names) {
        std::vector<std::string> out;
        for (const std::string& name : names) {
          if (auto f = after.find(name); f != after.end()) out.push_back(f->second);
        }
        return out;
      };
      const std::vector<std::string> lines = testing::text_lines(original);
      totals_.lines_checked += static_cast<long>(lines.size() + l.held.size());
      for (const std::string& line : testing::lines_lost(lines, texts({l.list, l.good, l.bad}))) {
        ++totals_.lines_lost;
        fail("line lost from " + l.list + ": \"" + line + "\"");
      }
      // A restored line counts only where it stays: the list or the bad list.
      for (const std::string& line : testing::lines_lost(l.held, texts({l.list, l.bad}))) {
        ++totals_.lines_lost;
        fail("line lost from " + l.bad + ": \"" + line + "\"");
      }

      // A list that was not replaced keeps the bad list it had, or none. A
      // disk that fails for good may keep the stopped run from taking its
      // lines back: the old lines stay first, whole, and whole lines follow.
      // (An old bad list that the disk would not let the run remove stays
      // under a hidden name, its new one in place: the run says so.)
      const bool old_kept_aside = call.kind == "unlink" && hidden_file_of_the_run(call.path) &&
                                  after.count(l.bad) && done.count(l.bad) && after.at(l.bad) == done.at(l.bad);
      if (o.status != 0 && replaced.count(l.list) == 0 && !old_kept_aside) {
        auto was = before.find(l.bad);
        auto now = after.find(l.bad);
        if (!from_then_on) {
          if (was == before.end() && now != after.end()) fail(l.bad + " was made by a run that stopped");
          if (was != before.end() && (now == after.end() || now->second != was->second)) {
            fail(l.bad + " changed although its list was not replaced");
          }
        } else if (was != before.end()) {
          const std::string kept = testing::before_end_mark(was->second);
          if (now == after.end() || now->second.compare(0, kept.size(), kept) != 0) {
            fail(l.bad + " lost what it held although its list was not replaced");
          } else if (now->second != was->second) {
            const std::string added = now->second.substr(kept.size());
            if (added.size() < 2 || added.compare(added.size() - 2, 2, "\r\n") != 0) {
              fail(l.bad + " got half a line");
            }
          }
        }
      }
    }

    // The activity log: earlier runs kept, whole records appended.
    if (!s.log.empty()) {
      auto was = before.find(s.log);
      auto now = after.find(s.log);
      std::string old_text = was == before.end() ? "" : was->second;
      if (now != after.end() && now->second != old_text) {
        std::string kept = testing::before_end_mark(old_text);
        if (now->second.compare(0, kept.size(), kept) != 0) {
          fail("the log lost what earlier runs wrote");
        } else {
          std::string appended = now->second.substr(kept.size());
          std::string problem = testing::check_appended_log(appended);
          if (!problem.empty()) fail("log: " + problem);
          const std::string finished = " VESK Finished run.\r\n\r\n";
          if (o.status == 0 &&
              (appended.size() < finished.size() ||
               appended.compare(appended.size() - finished.size(), finished.size(), finished) != 0)) {
            fail("a normal end without the finished record");
          }
        }
      } else if (o.status == 0) {
        fail("a normal end wrote no log");
      }
    }

    // Nothing else created or changed.
    // A new file of the run keeps its hidden name only when the disk kept
    // the run from removing it (and the run says so): an old bad list whose
    // list and new bad list are in place, or anything on a disk that fails
    // for good.
    auto an_old_bad_list = [&](const std::string& content) {
      for (const ListFiles& l : s.lists) {
        if (auto was = before.find(l.bad); was != before.end() && was->second == content) return true;
      }
      return false;
    };
    for (const auto& [name, content] : after) {
      if (may_change.count(name)) continue;
      auto was = before.find(name);
      if (was == before.end() && hidden_file_of_the_run("/" + name) && o.status != 0 &&
          (from_then_on || an_old_bad_list(content))) {
        continue;
      }
      if (was == before.end()) {
        fail("created " + name);
      } else if (was->second != content) {
        fail("changed " + name);
      }
    }
    for (const auto& [name, content] : before) {
      if (!may_change.count(name) && !after.count(name)) fail("removed " + name);
    }
    return ok;
  }

  static void TearDownTestSuite() {
    std::cout << "fault injection: " << totals_.runs << " runs, " << totals_.faults << " faults injected, "
              << totals_.survived << " survived, " << totals_.lines_checked << " lines checked, "
              << totals_.lines_lost << " lines lost" << std::endl;
  }

  static Totals totals_;
};

Totals FaultInjection::totals_;

TEST_F(FaultInjection, MasterAndFmsListsWithAnExistingLogAndBadList) { run_every_fault(master_and_fms()); }

TEST_F(FaultInjection, TwoMasterListsInOverwriteMode) { run_every_fault(two_masters_overwrite()); }

TEST_F(FaultInjection, TwoFmsListsWithANewLog) { run_every_fault(two_fms_new_log()); }

TEST_F(FaultInjection, SafeModeNeverTouchesTheLists) { run_every_fault(safe_mode()); }

TEST_F(FaultInjection, RestoreInAppendMode) { run_every_fault(restore_append()); }

TEST_F(FaultInjection, RestoreInOverwriteMode) { run_every_fault(restore_overwrite()); }

TEST_F(FaultInjection, AppendOverEndMarksAndAnUnfinishedLine) { run_every_fault(append_over_end_marks()); }

TEST_F(FaultInjection, SafeModeInOverwriteMode) { run_every_fault(safe_overwrite()); }

// From call k on every call fails: a disk that has gone bad for good.
TEST_F(FaultInjection, ADiskThatFailsForGood) {
  run_every_fault(master_and_fms(), true);
  run_every_fault(two_fms_new_log(), true);
}

TEST_F(FaultInjection, ShortWritesAnywhereAreAFullDisk) {
  run_every_short_write(master_and_fms());
  run_every_short_write(two_fms_new_log());
  run_every_short_write(restore_append());
  run_every_short_write(restore_overwrite());
  run_every_short_write(append_over_end_marks());
  run_every_short_write(two_masters_overwrite());
}

}  // namespace
}  // namespace veskorn
