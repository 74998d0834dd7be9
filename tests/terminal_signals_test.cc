// The run's signal handling goes through the environment: one that owns the
// process's signals has every handler installed and put back through it, and
// one that owns none (a test's, the dry run's) leaves the process's handlers
// as they are.
#include "console/terminal_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/screen.h"
#include "console/terminal.h"
#include "support/fault_env.h"
#include "support/temp_dir.h"
#include "support/whole_run.h"

namespace veskorn {
namespace {

using testing::TempDir;

constexpr int kRunSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGTTOU};

// The process's own handlers of the signals a run handles.
std::vector<void (*)(int)> process_handlers() {
  std::vector<void (*)(int)> handlers;
  for (int sig : kRunSignals) {
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    handlers.push_back(now.sa_handler);
  }
  return handlers;
}

// An environment that owns the signals but keeps their actions itself: what
// the run asks of it is seen, and nothing of it reaches the process.
class KeptSignals final : public FaultEnv {
 public:
  KeptSignals() { use_process_signals(); }

  int signal_action(int sig, const struct sigaction* act, struct sigaction* old) override {
    if (old != nullptr) *old = actions_[sig];
    if (act != nullptr) actions_[sig] = *act;
    return 0;
  }
  int signal_mask(int, const sigset_t&, sigset_t* before) override {
    if (before != nullptr) sigemptyset(before);
    return 0;
  }
  int raise_signal(int) override { return 0; }

  void (*handler(int sig) const)(int) { return actions_[sig].sa_handler; }

 private:
  struct sigaction actions_[NSIG] = {};
};

TEST(TerminalSignals, TheHandlersAreInstalledAndPutBackThroughTheEnvironmentOnly) {
  const std::vector<void (*)(int)> before = process_handlers();
  KeptSignals env;
  env.give_terminal();
  Screen screen(env);
  Terminal terminal(env, screen);
  screen.set_display(&terminal);
  ASSERT_TRUE(terminal.start());
  for (int sig : kRunSignals) {
    SCOPED_TRACE(strsignal(sig));
    if (sig == SIGTTOU) {
      EXPECT_EQ(env.handler(sig), SIG_IGN);
    } else {
      EXPECT_NE(env.handler(sig), SIG_DFL) << "handled while the run lasts";
    }
  }
  EXPECT_EQ(process_handlers(), before) << "the process's own handlers are not touched";
  terminal.finish();
  for (int sig : kRunSignals) EXPECT_EQ(env.handler(sig), SIG_DFL) << strsignal(sig) << " is put back";
  EXPECT_EQ(process_handlers(), before);
}

// Counts the signal actions a run sets; every call goes on to the process.
class CountedSignals final : public FaultEnv {
 public:
  int signal_action(int sig, const struct sigaction* act, struct sigaction* old) override {
    if (act != nullptr) ++set_;
    return FaultEnv::signal_action(sig, act, old);
  }
  int set() const { return set_; }

 private:
  int set_ = 0;
};

TEST(TerminalSignals, OnlyARunThatOwnsTheSignalsSetsThemAndItPutsBackWhatItFound) {
  struct Case {
    const char* name;
    bool owns;
    bool dry;
    bool sets;
  };
  const Case cases[] = {
      {"a run over a test's environment", false, false, false},
      {"a dry run, whose environment never owns the signals", true, true, false},
      {"a run over the process's signals", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("lists/M.DIR", testing::crlf({"A.ZIP a", "GONE.ZIP g"}));
    dir.write("files/A.ZIP", "x");
    const std::string config = dir.write(
        "VESKORN.CFG", testing::crlf({"MS=" + dir.path() + "/lists/M", "DI=" + dir.path() + "/files/", "OVE", "QUI"}));
    ::chmod(config.c_str(), 0600);
    const std::vector<void (*)(int)> before = process_handlers();
    CountedSignals env;
    if (c.owns) env.use_process_signals();
    env.use_fake_clock({800000000, 0});
    env.give_terminal();
    std::vector<std::string> args = {config};
    if (c.dry) args.insert(args.begin(), "--dry-run");
    EXPECT_EQ(testing::run_in_process(env, args), 0) << env.stderr_output();
    if (c.sets) {
      EXPECT_GT(env.set(), 0);
    } else {
      EXPECT_EQ(env.set(), 0);
    }
    EXPECT_EQ(process_handlers(), before);
  }
}

}  // namespace
}  // namespace veskorn
