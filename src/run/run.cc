#include "run/run.h"

#include <new>
#include <string>
#include <string_view>

#include "console/screen.h"
#include "console/terminal.h"
#include "files/dry_env.h"
#include "files/paths.h"
#include "files/run_error.h"
#include "files/safe_path.h"
#include "files/text_file.h"
#include "lists/fms_pass.h"
#include "lists/master_pass.h"
#include "lists/replacement.h"
#include "lists/run_context.h"
#include "run/configuration_file.h"
#include "run/dry_report.h"
#include "run/dry_warnings.h"
#include "run/options.h"
#include "run/run_end.h"
#include "run/run_log.h"
#include "run/services/activity_log.h"
#include "run/services/config.h"
#include "run/services/recovery.h"

namespace veskorn {

namespace {

// The banner's five texts, each exactly 44 characters, shown from column 18.
void show_banner(Screen& screen) {
  constexpr size_t kWidth = 44;
  const std::string version = "       " + std::string(kBannerVersion);
  const std::string texts[] = {
      "",
      "       VESKORN",
      version,
      "       Cleans BBS file description lists",
      "       of the entries of missing files.",
  };
  screen.clear();
  for (const std::string& text : texts) {
    screen.tab(18);
    screen.print(text + Screen::spaces(static_cast<int>(kWidth - text.size())));
    screen.new_line();
  }
}

class Run {
 public:
  // With `dry`, the run tells every step to that report (a dry run).
  Run(Env& env, int argc, char** argv, DryReport* dry = nullptr)
      : env_(env),
        dry_(dry),
        argc_(argc),
        argv_(argv),
        paths_(env),
        files_(paths_),
        screen_(env),
        terminal_(env, screen_),
        log_(files_, env),
        configuration_(env, files_),
        context_(env, paths_, files_, screen_, recovery_, log_, config_) {
    if (dry_ != nullptr) context_.report = dry_;
  }

  int execute() {
    if (terminal_.start()) screen_.set_display(&terminal_);
    int status = 0;
    try {
      try {
        stages();
      } catch (const std::bad_alloc&) {
        raise_run_error(kOutOfMemory, site(1104));
      }
    } catch (const RunError& e) {
      status = end_stopped_run(context_, terminal_, configuration_.name(), e);
    }
    if (dry_ != nullptr) warn_of_mistakes(*dry_, env_, paths_, configuration_, config_);
    terminal_.finish();
    configuration_.release();  // the run is over: the next may start
    return status;
  }

 private:
  // The stages of a run, in their order.
  void stages() {
    show_banner(screen_);
    configuration_.open(configuration_name(argc_, argv_), screen_);
    config_ = configuration_.read(paths_);
    start_log(log_, env_, paths_, files_, config_, configuration_.info());
    master_list_pass(context_);
    fms_list_pass(context_);
    replace_lists(context_);
    write_run_summary(context_);
    files_.close_all();
  }

  Env& env_;
  DryReport* dry_;
  int argc_;
  char** argv_;
  Paths paths_;
  TextFiles files_;
  Screen screen_;
  Terminal terminal_;
  Recovery recovery_;
  RunConfig config_;
  ActivityLog log_;
  ConfigurationFile configuration_;
  RunContext context_;
};

// The text of --help or --version on standard output: 0, or 1 when it
// cannot be written.
int print_text(Env& env, const std::string& text) {
  const int r = env.write_stdout(text);
  if (r == 0) return 0;
  env.write_stderr("veskorn: standard output: " + words_for(run_error_for_errno(-r), Operation::kStandardOutput) +
                   "\n");
  return 1;
}

// Whether a configuration name leads to a file that is there.
bool names_a_file(Env& env, const std::string& name) {
  try {
    Paths paths(env);
    FileInfo info;
    const Resolved r = paths.resolve(name);
    return r.exists && entry_info(env, r.at->get(), r.stored, &info) == 0;
  } catch (const RunError& e) {
    // A missing directory on the way names no file; any other refusal is
    // the run's to report.
    return e.number != kFileNotFound && e.number != kPathNotFound;
  } catch (const std::bad_alloc&) {
    return true;
  }
}

// The run with the first argument left out (and a "--" after it), through
// an environment that changes nothing; its report on standard output.
int dry_run(Env& env, int argc, char** argv) {
  const int skip = argc > 2 && std::string_view(argv[2]) == "--" ? 2 : 1;
  DryEnv dry(env);
  DryReport report(dry);
  Run run(dry, argc - skip, argv + skip, &report);
  const int status = run.execute();
  report.flush();
  return status;
}

}  // namespace

int run_program(Env& env, int argc, char** argv) {
  switch (first_option(argc, argv)) {
    case Option::kHelp:
      return print_text(env, usage_text());
    case Option::kVersion:
      return print_text(env, version_text());
    case Option::kDryRun:
      return dry_run(env, argc, argv);
    case Option::kDropped: {
      Run run(env, argc - 1, argv + 1);
      return run.execute();
    }
    case Option::kUnknown: {
      // A file so named, or named by the whole command tail, is the
      // configuration as before.
      const std::string given = argv[1];
      if (names_a_file(env, given) || names_a_file(env, configuration_name(argc, argv))) break;
      env.write_stderr("veskorn: unknown option " + printable(given) + " (a configuration named so is given as ./" +
                       printable(given) + ")\n" + usage_lines());
      return 2;
    }
    case Option::kNone: break;
  }
  Run run(env, argc, argv);
  return run.execute();
}

}  // namespace veskorn
