// The real program on a large area, killed with SIGKILL at hundreds of
// moments of its run, each time on a fresh copy of the lists: whenever it
// dies, every list is on disk whole (the old list or its complete good
// list), and every line of a list is still in the list, its good list or its
// bad list.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/area.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace veskorn {
namespace {

using testing::AreaFiles;

// Under AddressSanitizer each run is several times slower: fewer kills.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kScale = 3;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kScale = 3;
#else
constexpr int kScale = 1;
#endif
#else
constexpr int kScale = 1;
#endif
constexpr int kEntries = 1500 / kScale;  // per list
constexpr int kKills = 300 / kScale;     // at random moments; a multiple of the runs started at once
constexpr int kReplacementKills = 40 / kScale;
constexpr int kAcrossRounds = 10 / kScale;  // of areas killed and run again, several at once
constexpr const char* kLists[] = {"lists/AREA1", "lists/AREA2", "lists/NEWUP"};

bool file_exists_for(int i) { return i % 3 != 0; }

// The name of entry `i`: F00000.ZIP ... for the lists, R00000.ZIP ... for
// the entries of bad lists that RESTORE may bring back.
std::string entry_file(char prefix, int i) {
  char name[16];
  std::snprintf(name, sizeof name, "%c%05d.ZIP", prefix, i);
  return name;
}

// The files of the search path: every entry's of each prefix whose file exists.
AreaFiles existing_files(std::string_view prefixes) {
  AreaFiles files;
  for (int i = 0; i < kEntries; ++i) {
    for (char prefix : prefixes) {
      if (file_exists_for(i)) files[entry_file(prefix, i)] = "x";
    }
  }
  return files;
}

// A list of `kEntries` entries named F00000.ZIP ...; every third file is
// missing. Continuation lines come before the file line in a master list and
// after it in an FMS list; `tag` keeps every line of the area distinct.
std::string make_list(const std::string& tag, bool fms, std::mt19937& random) {
  std::string text;
  for (int i = 0; i < kEntries; ++i) {
    const std::string name = entry_file('F', i);
    int extra = static_cast<int>(random() % 3);
    std::string file_line = name + "  " + tag + " entry " + std::to_string(i) + "\r\n";
    std::string more;
    for (int k = 0; k < extra; ++k) more += " " + tag + " more about " + name + " " + std::to_string(k) + "\r\n";
    text += fms ? file_line + more : more + file_line;
  }
  return text;
}

struct Child {
  pid_t pid = -1;
  std::string dir;
};

pid_t start_quiet(const std::string& dir) { return testing::start_veskorn({dir}); }

using testing::wait_status;

void sleep_for(std::chrono::nanoseconds d) {
  timespec t{static_cast<time_t>(d.count() / 1'000'000'000), static_cast<long>(d.count() % 1'000'000'000)};
  while (::nanosleep(&t, &t) != 0) {
  }
}

// One round of kills: `parallel` runs started at once, each on a fresh copy
// of `area` below `root`, each but one killed at a random moment of a clean
// run's `duration` (or just after it). The one left alone, chosen at random,
// reaches its end however slow the machine is: runs started together take
// longer than the clean run did alone, so a kill "just after" it may still
// strike every run. `check` gets each run's directory and exit status, in the
// order of the copies.
template <class Check>
void kill_round(const std::string& root, const AreaFiles& area, std::chrono::nanoseconds duration, std::mt19937& random,
                int parallel, Check check) {
  std::uniform_real_distribution<double> anywhere(0.0, 1.05);
  std::vector<Child> children(parallel);
  std::vector<std::chrono::nanoseconds> delays(parallel);
  for (int c = 0; c < parallel; ++c) {
    children[c].dir = root + "/run" + std::to_string(c);
    testing::lay_out_area(children[c].dir, area);
    delays[c] = std::chrono::duration_cast<std::chrono::nanoseconds>(duration * anywhere(random));
  }
  const int spared = std::uniform_int_distribution<int>(0, parallel - 1)(random);
  auto begin = std::chrono::steady_clock::now();
  for (Child& c : children) c.pid = start_quiet(c.dir);
  std::vector<int> order;
  for (int c = 0; c < parallel; ++c) {
    if (c != spared) order.push_back(c);
  }
  std::sort(order.begin(), order.end(), [&](int a, int b) { return delays[a] < delays[b]; });
  for (int c : order) {
    auto now = std::chrono::steady_clock::now() - begin;
    if (delays[c] > now) sleep_for(delays[c] - now);
    ::kill(children[c].pid, SIGKILL);
  }
  for (int c = 0; c < parallel; ++c) check(children[c].dir, wait_status(children[c].pid));
}

// The area of the kill tests, an append-mode run with a log: its search
// path laid out below `root` (shared by all runs, which never write there)
// and the files of the area itself, laid out afresh for each run.
AreaFiles kill_area(const std::string& root, std::mt19937& random) {
  AreaFiles shared = existing_files("F");
  testing::lay_out_area(root + "/files", shared);
  return {
      {"veskorn.cfg", "MS=lists/AREA1\r\nMS=lists/AREA2\r\nFM=lists/NEWUP\r\nDI=" + root +
                          "/files/\r\nAPPEND\r\nQUIET\r\nLOG=clean.log\r\n"},
      {"lists/AREA1.DIR", make_list("area one", false, random)},
      {"lists/AREA2.DIR", make_list("area two", false, random)},
      {"lists/NEWUP.DIR", make_list("uploads", true, random)},
      {"lists/AREA2.BAD", "OLD.ZIP  from an earlier run\r\n"},
      {"clean.log", "  12:00:00 01-01-2026 VESK Begun.\r\n\r\n\x1a"},
  };
}

// What a run of the area that nothing stops leaves, and how long it takes.
struct CleanRun {
  AreaFiles done;
  std::chrono::nanoseconds duration{};
  // The lines of each list that its good list does not keep, which the bad
  // list must then hold.
  std::vector<std::vector<std::string>> dropped;
};

CleanRun clean_run(const std::string& dir, const AreaFiles& area) {
  CleanRun clean;
  // The shortest of three runs: one slow moment of a busy machine would
  // otherwise stretch every kill's delay past the end of most runs.
  for (int attempt = 0; attempt < 3; ++attempt) {
    testing::lay_out_area(dir, area);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_status(start_quiet(dir)), 0);
    auto took = std::chrono::steady_clock::now() - started;
    if (attempt == 0 || took < clean.duration) clean.duration = took;
  }
  clean.done = testing::snapshot(dir);
  clean.dropped.resize(std::size(kLists));
  for (size_t l = 0; l < std::size(kLists); ++l) {
    std::string base = kLists[l];
    auto kept = testing::text_lines(clean.done.at(base + ".DIR"));
    std::unordered_set<std::string> kept_set(kept.begin(), kept.end());
    for (const std::string& line : testing::text_lines(area.at(base + ".DIR"))) {
      if (!kept_set.count(line)) clean.dropped[l].push_back(line);
    }
    EXPECT_FALSE(clean.dropped[l].empty());
  }
  return clean;
}

TEST(KillTest, NoLineIsLostWhereverTheRunIsKilled) {
  testing::ScratchDir scratch;
  const std::string root = scratch.path();
  std::mt19937 random(20260101);  // fixed, so that a failure can be run again

  const AreaFiles area = kill_area(root, random);
  // A clean run: what each list becomes, and how long a run lasts.
  const CleanRun clean = clean_run(root + "/clean", area);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const AreaFiles& done = clean.done;
  const auto duration = clean.duration;
  const auto& dropped = clean.dropped;

  int killed = 0, finished = 0, part_replaced = 0;
  long lines_checked = 0, lines_lost = 0;
  // What a run left in `dir`, after it ended with `status`.
  auto check_run = [&](const std::string& dir, int status, int run) {
    if (status == 128 + SIGKILL) {
      ++killed;
    } else {
      ++finished;
      EXPECT_EQ(status, 0) << "run " << run;
    }
    AreaFiles after = testing::snapshot(dir);
    int replaced_lists = 0;
    for (size_t l = 0; l < std::size(kLists); ++l) {
      std::string base = kLists[l];
      auto list = after.find(base + ".DIR");
      if (list == after.end()) {
        ADD_FAILURE() << "run " << run << ": " << base << ".DIR is missing";
        continue;
      }
      const std::string& original = area.at(base + ".DIR");
      lines_checked += static_cast<long>(testing::text_lines(original).size());
      if (list->second == original) {
        // Not replaced: the bad list's old lines are still there, first.
        auto was = area.find(base + ".BAD");
        auto now = after.find(base + ".BAD");
        if (was != area.end() && (now == after.end() || now->second.compare(0, was->second.size(), was->second) != 0)) {
          ADD_FAILURE() << "run " << run << ": " << base << ".BAD lost what it held";
        }
        continue;
      }
      if (list->second != done.at(base + ".DIR")) {
        ADD_FAILURE() << "run " << run << ": " << base << ".DIR is neither whole nor its complete good list";
      }
      ++replaced_lists;
      // The list is its good list: each line it dropped stands in the bad list.
      std::vector<std::string> elsewhere;
      for (const char* ext : {".NEW", ".BAD"}) {
        if (auto f = after.find(base + ext); f != after.end()) elsewhere.push_back(f->second);
      }
      for (const std::string& line : testing::lines_lost(dropped[l], elsewhere)) {
        ++lines_lost;
        ADD_FAILURE() << "run " << run << ": lost from " << base << ".DIR: \"" << line << "\"";
      }
    }
    if (replaced_lists > 0 && replaced_lists < static_cast<int>(std::size(kLists))) ++part_replaced;
    const std::string& log_before = area.at("clean.log");
    const std::string& log = after.at("clean.log");
    std::string kept = testing::before_end_mark(log_before);
    if (log != log_before) {
      if (log.compare(0, kept.size(), kept) != 0) {
        ADD_FAILURE() << "run " << run << ": the log lost earlier runs";
      } else {
        EXPECT_EQ(testing::check_appended_log(log.substr(kept.size())), "") << "run " << run;
      }
    }
  };

  // Kills at random moments anywhere in the run, several runs at once.
  const int parallel = 6;
  int run = 0;
  for (int round = 0; round < kKills / parallel; ++round) {
    kill_round(root, area, duration, random, parallel,
               [&](const std::string& dir, int status) { check_run(dir, status, run++); });
  }

  // The replacement takes a moment only: these kills wait until the first
  // list has been replaced (its file changes), then strike within the next
  // fraction of a millisecond, while the other lists are replaced.
  const std::string first_list = "lists/AREA1.DIR";
  std::uniform_int_distribution<int> extra_us(0, 100);
  for (int k = 0; k < kReplacementKills; ++k) {
    const std::string dir = root + "/run0";
    testing::lay_out_area(dir, area);
    struct stat old_list;
    ASSERT_EQ(::stat((dir + "/" + first_list).c_str(), &old_list), 0);
    pid_t pid = start_quiet(dir);
    auto deadline = std::chrono::steady_clock::now() + 10 * duration + std::chrono::seconds(1);
    for (;;) {
      struct stat now;
      if (::stat((dir + "/" + first_list).c_str(), &now) == 0 && now.st_ino != old_list.st_ino) break;
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) break;
      if (std::chrono::steady_clock::now() > deadline) break;
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(extra_us(random));
    while (std::chrono::steady_clock::now() < until) {
    }
    ::kill(pid, SIGKILL);
    check_run(dir, wait_status(pid), run++);
  }

  std::cout << "kill test: " << killed + finished << " runs of "
            << std::chrono::duration_cast<std::chrono::milliseconds>(duration).count() << " ms, " << killed
            << " killed, " << part_replaced << " of them while replacing the lists, " << finished << " ended first, " << lines_checked << " lines checked, " << lines_lost
            << " lines lost" << std::endl;
  EXPECT_GT(killed, kKills / 2);
  EXPECT_GT(part_replaced, 0) << "no kill struck while the lists were replaced";
}

// RESTORE runs killed at random moments, in both bad-list modes: the bad
// lists hold entries whose files are back (R00000.ZIP ..., two in three) and
// others; every line of an entry to restore is, whenever the run dies, in
// the list or its bad list, and every line of a list in the list, its good
// list or its bad list.
TEST(KillTest, NoRestoredLineIsLostWhereverARestoreRunIsKilled) {
  testing::ScratchDir scratch;
  const std::string root = scratch.path();
  std::mt19937 random(20260202);

  AreaFiles shared = existing_files("FR");
  testing::lay_out_area(root + "/files", shared);

  // A bad list of R entries, in the list's kind; the lines of those whose
  // files are back.
  auto make_bad = [&](const std::string& tag, bool fms, std::vector<std::string>* back) {
    std::string text;
    for (int i = 0; i < kEntries; ++i) {
      const std::string name = entry_file('R', i);
      const std::string file_line = name + "  " + tag + " restorable " + std::to_string(i);
      const std::string more = " " + tag + " more about " + name;
      text += fms ? file_line + "\r\n" + more + "\r\n" : more + "\r\n" + file_line + "\r\n";
      if (file_exists_for(i)) back->insert(back->end(), {file_line, more});
    }
    return text;
  };

  int killed = 0, runs = 0;
  long lines_checked = 0, lines_lost = 0;
  for (const char* mode : {"APPEND", "OVERWRITE"}) {
    SCOPED_TRACE(mode);
    const char* const lists[] = {"lists/AREA1", "lists/NEWUP"};
    std::vector<std::string> back[2];
    AreaFiles area = {
        {"veskorn.cfg", "MS=lists/AREA1\r\nFM=lists/NEWUP\r\nDI=" + root + "/files/\r\n" + mode +
                            "\r\nRESTORE\r\nQUIET\r\nLOG=clean.log\r\n"},
        {"lists/AREA1.DIR", make_list("area one", false, random)},
        {"lists/NEWUP.DIR", make_list("uploads", true, random)},
        {"lists/AREA1.BAD", make_bad("area one", false, &back[0])},
        {"lists/NEWUP.BAD", make_bad("uploads", true, &back[1])},
        {"clean.log", ""},
    };
    const std::string clean_dir = root + "/clean";
    testing::lay_out_area(clean_dir, area);
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_status(start_quiet(clean_dir)), 0);
    auto duration = std::chrono::steady_clock::now() - started;
    AreaFiles done = testing::snapshot(clean_dir);
    for (int l = 0; l < 2; ++l) {
      const std::string base = lists[l];
      ASSERT_NE(done.at(base + ".DIR").find(back[l].front()), std::string::npos) << "the clean run restores";
    }

    auto check_run = [&](const std::string& dir, int status, int run) {
      if (status == 128 + SIGKILL) {
        ++killed;
      } else {
        EXPECT_EQ(status, 0) << "run " << run;
      }
      AreaFiles after = testing::snapshot(dir);
      for (int l = 0; l < 2; ++l) {
        const std::string base = lists[l];
        auto list = after.find(base + ".DIR");
        if (list == after.end()) {
          ADD_FAILURE() << "run " << run << ": " << base << ".DIR is missing";
          continue;
        }
        const std::string& original = area.at(base + ".DIR");
        if (list->second != original && list->second != done.at(base + ".DIR")) {
          ADD_FAILURE() << "run " << run << ": " << base << ".DIR is neither whole nor its complete good list";
        }
        std::vector<std::string> everywhere, held;
        for (const char* ext : {".DIR", ".NEW", ".BAD"}) {
          auto f = after.find(base + ext);
          if (f == after.end()) continue;
          everywhere.push_back(f->second);
          if (std::string(ext) != ".NEW") held.push_back(f->second);
        }
        const std::vector<std::string> lines = testing::text_lines(original);
        lines_checked += static_cast<long>(lines.size() + back[l].size());
        for (const std::string& line : testing::lines_lost(lines, everywhere)) {
          ++lines_lost;
          ADD_FAILURE() << "run " << run << ": lost from " << base << ".DIR: \"" << line << "\"";
        }
        // A restored line counts only where it stays: the list or the bad list.
        for (const std::string& line : testing::lines_lost(back[l], held)) {
          ++lines_lost;
          ADD_FAILURE() << "run " << run << ": lost from " << base << ".BAD: \"" << line << "\"";
        }
      }
    };

    const int parallel = 6;
    for (int round = 0; round < kKills / 2 / parallel; ++round) {
      kill_round(root, area, duration, random, parallel,
                 [&](const std::string& dir, int status) { check_run(dir, status, runs++); });
    }
    // Kills right after the first list is replaced: while its bad list is
    // rewritten and the next list is replaced.
    std::uniform_int_distribution<int> extra_us(0, 300);
    for (int k = 0; k < kReplacementKills / 2; ++k) {
      const std::string dir = root + "/run0";
      testing::lay_out_area(dir, area);
      struct stat old_list;
      ASSERT_EQ(::stat((dir + "/lists/AREA1.DIR").c_str(), &old_list), 0);
      pid_t pid = start_quiet(dir);
      auto deadline = std::chrono::steady_clock::now() + 10 * duration + std::chrono::seconds(1);
      for (;;) {
        struct stat now;
        if (::stat((dir + "/lists/AREA1.DIR").c_str(), &now) == 0 && now.st_ino != old_list.st_ino) break;
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) break;
        if (std::chrono::steady_clock::now() > deadline) break;
      }
      auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(extra_us(random));
      while (std::chrono::steady_clock::now() < until) {
      }
      ::kill(pid, SIGKILL);
      check_run(dir, wait_status(pid), runs++);
    }
  }
  std::cout << "kill test, RESTORE: " << runs << " runs, " << killed << " killed, " << lines_checked
            << " lines checked, " << lines_lost << " lines lost" << std::endl;
  EXPECT_GT(killed, kKills / 4);
}

// A line of a text by the reading rules (CR LF, CR or LF ends it), and the
// offset where its text stops.
struct TextLine {
  std::string text;
  size_t end = 0;
  bool ended = false;
};

std::vector<TextLine> lines_with_ends(const std::string& text) {
  std::vector<TextLine> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t stop = text.find_first_of("\r\n", i);
    if (stop == std::string::npos) {
      lines.push_back({text.substr(i), text.size(), false});
      break;
    }
    lines.push_back({text.substr(i, stop - i), stop, true});
    i = stop + (text.compare(stop, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

// A write() of a line is one system call, but the system ends it at a page
// boundary when the process is killed during it: a killed run may leave its
// last line cut there, and the next run puts a line end after it before
// appending. Any other cut, or a line run on into the next, is a fault.
constexpr size_t kPage = 4096;
bool cut_at_page(const TextLine& line) { return line.end > 0 && line.end % kPage == 0; }

// Runs that stop (the last FMS list is missing), in both bad-list modes,
// killed at random moments or left to reach their stop: no list is
// replaced, so every list stays as it was and every bad list holds what it
// held before. A stop leaves it exactly so (a bad list the run made is gone
// again); a kill may leave this run's appended lines after the old ones,
// whole, but never an old line changed, and in overwrite mode nothing at all
// beside the lists.
TEST(KillTest, ARunThatStopsLeavesEveryBadListAsItWas) {
  testing::ScratchDir scratch;
  const std::string root = scratch.path();
  std::mt19937 random(20260303);
  AreaFiles shared = existing_files("F");
  testing::lay_out_area(root + "/files", shared);

  int runs = 0, killed = 0, stopped = 0;
  for (const char* mode : {"APPEND", "OVERWRITE"}) {
    SCOPED_TRACE(mode);
    const bool append = mode == std::string("APPEND");
    const AreaFiles area = {
        {"veskorn.cfg", "MS=lists/AREA1\r\nMS=lists/AREA2\r\nFM=lists/NEWUP\r\nFM=lists/NOPE\r\nDI=" + root +
                            "/files/\r\n" + mode + "\r\nQUIET\r\nLOG=clean.log\r\n"},
        {"lists/AREA1.DIR", make_list("area one", false, random)},
        {"lists/AREA2.DIR", make_list("area two", false, random)},
        {"lists/NEWUP.DIR", make_list("uploads", true, random)},
        {"lists/AREA2.BAD", "OLD.ZIP  from an earlier run\r\n about it\r\n"},
        {"lists/NEWUP.BAD", "OLDUP.ZIP  from an earlier run\r\n\x1a after the mark\r\n"},
        {"clean.log", ""},
    };
    // How long a run takes to reach its stop.
    const std::string clean_dir = root + "/clean";
    testing::lay_out_area(clean_dir, area);
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_status(start_quiet(clean_dir)), 53);
    const auto duration = std::chrono::steady_clock::now() - started;

    auto check_run = [&](const std::string& dir, int status, int run) {
      ++runs;
      if (status == 128 + SIGKILL) {
        ++killed;
      } else {
        ++stopped;
        EXPECT_EQ(status, 53) << "run " << run;
      }
      const AreaFiles after = testing::snapshot(dir);
      for (const auto& [name, content] : after) {
        if (name.find("/.veskorn-") != std::string::npos) ADD_FAILURE() << "run " << run << ": left " << name;
      }
      for (const char* base : {"lists/AREA1", "lists/AREA2", "lists/NEWUP"}) {
        const std::string list = std::string(base) + ".DIR";
        const std::string bad = std::string(base) + ".BAD";
        EXPECT_EQ(after.at(list), area.at(list)) << "run " << run << ": " << list << " changed";
        auto was = area.find(bad);
        auto now = after.find(bad);
        // A stop, and any moment in overwrite mode: exactly as before.
        if (status != 128 + SIGKILL || !append) {
          if (was == area.end()) {
            EXPECT_TRUE(now == after.end()) << "run " << run << ": " << bad << " was made";
          } else if (now == after.end() || now->second != was->second) {
            ADD_FAILURE() << "run " << run << ": " << bad << " changed";
          }
          continue;
        }
        if (now == after.end()) {
          EXPECT_TRUE(was == area.end()) << "run " << run << ": " << bad << " is gone";
          continue;
        }
        if (was != area.end() && now->second == was->second) continue;
        // Killed while appending: the old lines first, then whole lines of the list.
        const std::string kept = was == area.end() ? "" : testing::before_end_mark(was->second);
        if (now->second.compare(0, kept.size(), kept) != 0) {
          ADD_FAILURE() << "run " << run << ": " << bad << " lost what it held";
          continue;
        }
        const std::string added = now->second.substr(kept.size());
        std::unordered_set<std::string> lines;
        for (const std::string& line : testing::text_lines(area.at(list))) lines.insert(line);
        const std::vector<TextLine> appended = lines_with_ends(added);
        for (size_t i = 0; i < appended.size(); ++i) {
          const TextLine& line = appended[i];
          if (line.ended && lines.count(line.text)) continue;
          // The last line a kill cut where the system ends a write: a piece
          // of a line of the list, ending at a page boundary of the file.
          const bool cut = i + 1 == appended.size() && !line.ended &&
                           cut_at_page(TextLine{line.text, line.end + kept.size(), true}) &&
                           std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
                             return l.size() > line.text.size() && l.compare(0, line.text.size(), line.text) == 0;
                           });
          if (!cut) {
            ADD_FAILURE() << "run " << run << ": " << bad << " holds no whole line of its list: \"" << line.text << "\"";
          }
        }
      }
    };

    const int parallel = 6;
    for (int round = 0; round < kKills / 2 / parallel; ++round) {
      kill_round(root, area, duration, random, parallel,
                 [&](const std::string& dir, int status) { check_run(dir, status, runs); });
      if (::testing::Test::HasFailure()) break;
    }
  }
  std::cout << "kill test, runs that stop: " << runs << " runs, " << killed << " killed, " << stopped
            << " reached their stop" << std::endl;
  EXPECT_GT(killed, kKills / 4);
  EXPECT_GT(stopped, 0);
}

// Runs appending to the same bad lists and log, each killed at a random
// moment, then one that nothing stops: every line that they appended stands
// whole, exactly as a line of its list or as one log record, none cut short
// or run on into the next, and no line of a list is lost.
TEST(KillTest, AppendedLinesStayWholeAcrossKilledRuns) {
  testing::ScratchDir scratch;
  const std::string root = scratch.path();
  std::mt19937 random(20260102);
  const AreaFiles area = kill_area(root, random);
  const CleanRun clean = clean_run(root + "/clean", area);
  ASSERT_FALSE(::testing::Test::HasFailure());

  // What each bad list may hold: lines of its list, and of the bad list as it was.
  std::vector<std::unordered_set<std::string>> allowed(std::size(kLists));
  for (size_t l = 0; l < std::size(kLists); ++l) {
    const std::string base = kLists[l];
    for (const char* ext : {".DIR", ".BAD"}) {
      auto f = area.find(base + ext);
      if (f == area.end()) continue;
      for (const std::string& line : testing::text_lines(f->second)) allowed[l].insert(line);
    }
  }
  std::set<std::string> missing_names;
  for (int i = 0; i < kEntries; ++i) {
    if (!file_exists_for(i)) missing_names.insert(entry_file('F', i));
  }
  const std::string killed_prefix = "VESK Killed descr for ";
  const std::string log_kept = testing::before_end_mark(area.at("clean.log"));

  int runs = 0, killed = 0, kills_sent = 0, page_cuts = 0;
  long bad_lines = 0, log_lines = 0;
  auto check_area = [&](const std::string& dir, const std::string& what) {
    AreaFiles after = testing::snapshot(dir);
    for (size_t l = 0; l < std::size(kLists); ++l) {
      const std::string base = kLists[l];
      EXPECT_EQ(after[base + ".DIR"], clean.done.at(base + ".DIR")) << what << ": " << base << ".DIR";
      std::unordered_set<std::string> held;
      for (const TextLine& line : lines_with_ends(after[base + ".BAD"])) {
        ++bad_lines;
        EXPECT_TRUE(line.ended) << what << ": " << base << ".BAD ends in an unfinished line";
        held.insert(line.text);
        if (allowed[l].count(line.text)) continue;
        bool cut = cut_at_page(line) && std::any_of(allowed[l].begin(), allowed[l].end(), [&](const std::string& a) {
                     return a.size() > line.text.size() && a.compare(0, line.text.size(), line.text) == 0;
                   });
        if (cut) {
          ++page_cuts;
        } else {
          ADD_FAILURE() << what << ": " << base << ".BAD: no line of the list: \"" << line.text << "\"";
        }
      }
      for (const std::string& line : clean.dropped[l]) {
        if (!held.count(line)) ADD_FAILURE() << what << ": lost from " << base << ".DIR: \"" << line << "\"";
      }
    }
    const std::string& log = after["clean.log"];
    ASSERT_EQ(log.compare(0, log_kept.size(), log_kept), 0) << what << ": the log lost earlier runs";
    EXPECT_EQ(log.find('\x1a', log_kept.size()), std::string::npos) << what << ": an end mark amid the records";
    for (TextLine line : lines_with_ends(log.substr(log_kept.size()))) {
      ++log_lines;
      line.end += log_kept.size();
      EXPECT_TRUE(line.ended) << what << ": the log ends in an unfinished line";
      if (testing::is_log_separator(line.text)) continue;
      // One record: its shape, one tag, and a missing file's whole name.
      const std::string& text = line.text;
      size_t tag = text.find("VESK ");
      bool whole = testing::is_log_record(text) && text.find("VESK ", tag + 1) == std::string::npos;
      if (whole && text.compare(tag, killed_prefix.size(), killed_prefix) == 0) {
        whole = missing_names.count(text.substr(tag + killed_prefix.size())) != 0;
      }
      if (whole) continue;
      if (cut_at_page(line) && testing::is_record_start(text)) {
        ++page_cuts;
      } else {
        ADD_FAILURE() << what << ": the log holds no whole record: \"" << text << "\"";
      }
    }
  };

  // Each area of a round takes one to three kills, a run each, at random
  // moments; then a run that ends by itself. The areas of a round run at once.
  // A run after a kill may find lists already replaced and end sooner than
  // the clean run: the moments lie within the first four fifths of it.
  const int parallel = 6;
  std::uniform_real_distribution<double> anywhere(0.0, 0.8);
  std::uniform_int_distribution<int> kills_per_area(1, 3);
  for (int round = 0; round < kAcrossRounds; ++round) {
    std::vector<Child> children(parallel);
    std::vector<int> kills(parallel);
    for (int c = 0; c < parallel; ++c) {
      children[c].dir = root + "/run" + std::to_string(c);
      testing::lay_out_area(children[c].dir, area);
      kills[c] = kills_per_area(random);
    }
    for (int stage = 0; stage < 3; ++stage) {
      std::vector<std::pair<std::chrono::nanoseconds, int>> order;
      for (int c = 0; c < parallel; ++c) {
        if (kills[c] <= stage) continue;
        order.emplace_back(std::chrono::duration_cast<std::chrono::nanoseconds>(clean.duration * anywhere(random)), c);
      }
      std::sort(order.begin(), order.end());
      auto begin = std::chrono::steady_clock::now();
      for (auto& [delay, c] : order) children[c].pid = start_quiet(children[c].dir);
      for (auto& [delay, c] : order) {
        auto now = std::chrono::steady_clock::now() - begin;
        if (delay > now) sleep_for(delay - now);
        ::kill(children[c].pid, SIGKILL);
        ++kills_sent;
      }
      for (auto& [delay, c] : order) {
        int status = wait_status(children[c].pid);
        ++runs;
        if (status == 128 + SIGKILL) {
          ++killed;
        } else {
          EXPECT_EQ(status, 0) << "round " << round << ", area " << c << ", stage " << stage;
        }
      }
    }
    for (Child& c : children) c.pid = start_quiet(c.dir);
    for (int c = 0; c < parallel; ++c) {
      ++runs;
      EXPECT_EQ(wait_status(children[c].pid), 0) << "round " << round << ", area " << c << ", last run";
      check_area(children[c].dir, "round " + std::to_string(round) + ", area " + std::to_string(c));
    }
  }

  std::cout << "kill test across runs: " << runs << " runs of "
            << std::chrono::duration_cast<std::chrono::milliseconds>(clean.duration).count() << " ms, " << killed
            << " killed, " << bad_lines << " bad-list lines and " << log_lines << " log lines checked, " << page_cuts
            << " cut at a page boundary by a kill" << std::endl;
  EXPECT_GT(killed, kills_sent / 4) << "too few kills struck a run before it ended";
}

}  // namespace
}  // namespace veskorn
