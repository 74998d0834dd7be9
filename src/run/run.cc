#include "run/run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <new>

#include <cerrno>
#include <string>
#include <string_view>

#include "console/screen.h"
#include "console/terminal.h"
#include "files/dry_env.h"
#include "files/paths.h"
#include "files/run_error.h"
#include "files/safe_path.h"
#include "files/text_file.h"
#include "lists/bad_list.h"
#include "lists/fms_pass.h"
#include "lists/master_pass.h"
#include "lists/replacement.h"
#include "lists/run_context.h"
#include "run/services/activity_log.h"
#include "run/services/config.h"
#include "run/dry_report.h"
#include "run/options.h"
#include "run/services/recovery.h"

namespace veskorn {

namespace {

constexpr int kConfigFile = 1;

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

// A line for standard error: control bytes are shown as their glyphs, so that
// no byte of a name acts on a terminal that reads it.
std::string printable(const std::string& text) {
  std::string out;
  append_glyphs(out, text, Glyphs::kControlBytes);
  return out;
}

// Exclusive for the whole run: a second run on the same configuration ends
// at once. The lock has a descriptor of its own, so closing file 1 keeps it.
// Returns the lock's descriptor, to be closed when the run is over. With
// `dir` (a run as root), the descriptor is opened by the entry `entry` of the
// directory the configuration was found in, and must be the file opened.
int lock_configuration(Env& env, const std::string& path, const std::string& name, const FileInfo& opened,
                       int dir = -1, const std::string& entry = "") {
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
  int fd = dir >= 0 ? env.open_at(dir, entry, flags | O_NOFOLLOW, 0) : env.open(path, flags, 0);
  FileInfo now;
  if (dir >= 0 && fd >= 0) {
    int r = env.fstat(fd, &now);
    if (r < 0) {
      env.close(fd);
      raise_errno(r, site(1122));
    }
  }
  if (dir >= 0 && (fd == -ELOOP || fd == -ENOENT || (fd >= 0 && !same_file(now, opened)))) {
    // Swapped for another file, or a link, since it was opened and checked.
    if (fd >= 0) env.close(fd);
    raise_run_error_about(kPathFileAccess, name, Operation::kRootConfiguration, site(1121));
  }
  if (fd < 0) raise_errno(fd, site(1101));
  int r = env.lock(fd);
  if (r == -EWOULDBLOCK) {
    env.close(fd);
    // Anyone who can read the file can hold its lock, and so keep every run out.
    const bool readable = (opened.mode & (S_IRGRP | S_IROTH)) != 0;
    raise_run_error_about(kPermissionDenied, name,
                          readable ? Operation::kLockReadable : Operation::kLockConfiguration, site(1102));
  }
  // A file system without locks (some network shares) cannot keep a second
  // run out; the run goes on as it did before there was a lock.
  if (r < 0 && r != -ENOLCK && r != -EOPNOTSUPP) {
    env.close(fd);
    raise_errno(r, site(1103));
  }
  return fd;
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
      status = end_after(e);
      context_.report->stop(status, context_.list_name, stop_words(stopped_by_));
    }
    if (dry_ != nullptr) warn();
    terminal_.finish();
    if (lock_fd_ >= 0) env_.close(lock_fd_);  // the run is over: the next may start
    return status;
  }

 private:
  void stages() {
    show_banner(screen_);
    std::string name = configuration_name(argc_, argv_);
    configuration_name_ = name;
    screen_.locate(7, 1);
    screen_.print("Opening ");
    screen_.print(name);
    screen_.print(" for configuration info.");
    screen_.new_line();

    open_configuration(name);
    const FileInfo configuration = files_.opened_info(kConfigFile);
    configuration_info_ = configuration;
    configuration_opened_ = true;
    if (env_.effective_uid() == 0) {
      lock_fd_ = lock_configuration(env_, files_.path(kConfigFile), name, configuration, files_.directory(kConfigFile),
                                    files_.entry_name(kConfigFile));
    } else {
      lock_fd_ = lock_configuration(env_, files_.path(kConfigFile), name, configuration);
    }
    files_.hold_open(configuration);
    try {
      config_ = read_configuration(files_, paths_);
      configuration_read_ = true;
    } catch (RunError& e) {
      note_about(e, name, Operation::kConfigure);
      throw;
    }

    if (!config_.log.empty()) {
      try {
        FileInfo named;
        if (looked_up(config_.log, &named)) refuse_log_that_is_a_list(named);
        log_.open(config_.log, configuration);
        refuse_log_that_is_a_list(files_.opened_info(kLogFile));
      } catch (RunError& e) {
        e.file = kLogFile;  // no record of the stop may go into a file that is a list
        throw;
      }
      write_log_header();
    }
    master_list_pass(context_);
    fms_list_pass(context_);
    replace_lists(context_);
    write_run_summary(context_);
    files_.close_all();
  }

  // The configuration names the files that the run writes. Run by root, it
  // is taken only from root: reached by no link that others could have
  // planted, owned by root, and writable by nobody else, as the file that
  // was opened is (a file renamed into its place counts as what it is).
  // Otherwise nothing else is opened.
  void open_configuration(const std::string& name) {
    if (env_.effective_uid() != 0) {
      files_.open("I", kConfigFile, name, 128);
      return;
    }
    try {
      files_.open_with_care("I", kConfigFile, name, false, FileCare{});
    } catch (RunError& e) {
      // A link on the way that others could have planted.
      if (e.number == kPathFileAccess && e.words == words_for(kPathFileAccess, Operation::kFollowLink)) {
        e.about = name;
        e.words = std::string(words_for(kPathFileAccess, Operation::kRootConfiguration));
      }
      throw;
    }
    const FileInfo& opened = files_.opened_info(kConfigFile);
    if (opened.uid != 0 || (opened.mode & (S_IWGRP | S_IWOTH)) != 0) {
      raise_run_error_about(kPathFileAccess, name, Operation::kRootConfiguration, site(1120));
    }
  }

  // The dry run's warnings, after everything else: what the configuration
  // and the lists suggest is a mistake.
  void warn() {
    try {
      if (configuration_read_) warn_of_configuration();
      if (configuration_opened_ && (configuration_info_.mode & (S_IRGRP | S_IROTH)) != 0) {
        dry_->warn("configuration " + DryReport::value(configuration_name_) +
                   " is readable by others, who can hold its lock and keep every run out: chmod 600");
      }
    } catch (const std::bad_alloc&) {
    }
  }

  // What the configuration read and the lists passed suggest is a mistake.
  void warn_of_configuration() {
    using Why = RunConfig::Noted::Why;
    const auto value = DryReport::value;
    for (const RunConfig::Noted& n : config_.noted) {
      const std::string line = "line " + std::to_string(n.number);
      switch (n.why) {
        case Why::kUnknown:
          dry_->warn(line + " ignored: " + value(n.text));
          break;
        case Why::kMiscased:
          dry_->warn(line + " ignored, its key must be upper case: " + value(n.text));
          break;
        case Why::kByteOrderMark:
          dry_->warn(line + " ignored, the configuration starts with a UTF-8 byte order mark: " + value(n.text));
          break;
        case Why::kLogFourth: {
          const std::string log = n.text.substr(4);
          dry_->warn(line + ": " + value(n.text) + (log.empty() ? " names no log" : " names the log " + value(log)) +
                     ": the fourth character of a LOG line is dropped, and should be \"=\" or a space");
          break;
        }
      }
    }
    for (const std::string& search_path : config_.search_paths) {
      const std::string shown = value(search_path);
      if (search_path.empty() || !is_separator(search_path.back())) {
        dry_->warn("search path " + shown + " does not end in \\ or /");
      }
      std::string last;
      Paths::MissingDir missing;
      try {
        const DirIndex* index = paths_.search_dir(search_path + "*", &last, &missing);
        if (index == nullptr) {
          dry_->warn("search path " + shown + ": its directory does not exist");
        } else if (index->entries().empty()) {
          dry_->warn("search path " + shown + ": its directory is empty");
        }
      } catch (const RunError&) {
        // The run itself says why it cannot be searched.
      }
    }
    if (config_.search_paths.empty()) dry_->warn("no search path: every listed file counts as missing");
    warn_of_repeats();
    for (const DryReport::ListCount& c : dry_->counts()) {
      if (c.lost > c.file_lines - c.lost) {
        dry_->warn("list " + value(c.list) + " would lose " + std::to_string(c.lost) + " of its " +
                   std::to_string(c.file_lines) + " file lines");
      }
      if (c.headings > 0 && !config_.headings) {
        dry_->warn("list " + value(c.list) + " would send " + std::to_string(c.headings) + " heading line" +
                   (c.headings == 1 ? " to its bad list: HEADINGS keeps it where it stands"
                                    : "s to its bad list: HEADINGS keeps them where they stand"));
      }
    }
  }

  // Lists configured more than once: each configured name that leads to a
  // list named before it, whether or not the run came to open it.
  void warn_of_repeats() {
    std::vector<std::pair<std::string, FileInfo>> named;
    for (const auto* table : {&config_.master_paths, &config_.fms_paths}) {
      for (const std::string& base : *table) {
        FileInfo list;
        if (looked_up(base + ".DIR", &list)) named.emplace_back(base + ".DIR", list);
      }
    }
    for (size_t i = 0; i < named.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        const FileInfo& a = named[i].second;
        const FileInfo& b = named[j].second;
        if (a.dev == b.dev && a.ino == b.ino) {
          dry_->warn("list " + DryReport::value(named[i].first) + " is configured more than once");
          break;
        }
      }
    }
  }

  // A log that is one of the configured lists would get its records among
  // the list's lines before anything could stop the run.
  // Checked on the name before the log is opened, so that no other check
  // speaks first, and on the file opened, so that a swap in between is seen.
  void refuse_log_that_is_a_list(const FileInfo& log) {
    for (const auto* table : {&config_.master_paths, &config_.fms_paths}) {
      for (const std::string& base : *table) {
        FileInfo list;
        if (looked_up(base + ".DIR", &list) && list.dev == log.dev && list.ino == log.ino) {
          raise_run_error_about(kPermissionDenied, config_.log, Operation::kLogIsList, site(1105));
        }
      }
    }
  }

  // The file a configured name leads to, if it can be found.
  // Found as its open will find it: through no link that others could have
  // planted, so that what lies behind such a link changes no answer.
  bool looked_up(const std::string& name, FileInfo* out) {
    try {
      Resolved r = paths_.resolve(name, true);
      if (!r.exists) return false;
      Located at = locate(env_, r.path(), true);
      if (at.exists) *out = at.info;
      return at.exists;
    } catch (const RunError&) {
      return false;  // a name that cannot be found names no list; its own step will say why
    }
  }

  void write_log_header() {
    log_.record(false, {" VESK Begun."});
    auto paths = [&](const char* label, const std::vector<std::string>& table) {
      for (size_t i = 0; i < table.size(); ++i) {
        log_.record(false, {label, static_cast<std::int64_t>(i + 1), " = ", table[i]});
      }
    };
    paths(" VESK Master DIR path", config_.master_paths);
    paths(" VESK FMS DIR path", config_.fms_paths);
    paths(" VESK Search path", config_.search_paths);
    if (config_.bad_list_mode == "O") log_.record(false, {" VESK Bad file lists in Overwrite mode."});
    if (config_.bad_list_mode == "A") log_.record(false, {" VESK Bad file lists in Append mode."});
    log_.separator(true);
  }

  // The end of a run through a run error; returns the exit status.
  int end_after(RunError e) {
    note_stop_in_log(e);
    // A good list still open is never put in place: its block not yet
    // written is dropped, so that closing it cannot meet the full disk again.
    files_.drop_pending_blocks();
    if (recovery_.end_with(e) == Recovery::Outcome::kStopper) {
      try {
        files_.close_all();
        take_back_bad_lists(context_);
        screen_.print(context_.list_name);
        screen_.new_line();
        screen_.print("Stopping with error ");
        screen_.print_number(e.number);
        screen_.new_line();
      } catch (const RunError& during) {
        return fatal_report(during);
      }
      stopped_by_ = e;
      if (!stderr_seen()) {
        env_.write_stderr("veskorn: " + printable(context_.list_name) + ": Stopping with error " +
                          std::to_string(e.number) + in_words(e) + "\n");
      }
      return e.number;
    }
    return fatal_report(e);
  }

  // The last record of a stopped run's log, written before any file is
  // closed; none when writing the log is what failed.
  void note_stop_in_log(const RunError& e) {
    if (!log_.exists() || e.file == kLogFile) return;
    try {
      if (context_.list_name.empty()) {
        log_.record(true, {" VESK Stopped with error ", std::int64_t{e.number}});
      } else {
        log_.record(true, {" VESK Stopped with error ", std::int64_t{e.number}, "at ", context_.list_name});
      }
      log_.separator(false);
    } catch (const RunError&) {
      // The run stops for the first error; the log says what it can.
    } catch (const std::bad_alloc&) {
    }
  }

  // Whether the end of the run is seen where standard error goes: drawn on
  // the terminal that standard error is. Anywhere else (a file, a pipe,
  // another terminal, or nothing drawn) the stderr line says it.
  bool stderr_seen() { return terminal_.seen() && env_.stderr_is_controlling_terminal(); }

  // The file concerned and what went wrong. A run error that names no file
  // is about the list at hand, or before the first list the configuration.
  struct Concerned {
    std::string about;  // empty when nothing is known
    std::string words;
  };
  Concerned concerned(const RunError& e) const {
    std::string about = e.about;
    if (about.empty()) about = context_.list_name.empty() ? configuration_name_ : context_.list_name;
    if (about.empty()) return {};
    return {about, e.words.empty() ? std::string(words_for(e.number, Operation::kAny)) : e.words};
  }

  // ": ", the file concerned and what went wrong, for the stderr line.
  std::string in_words(const RunError& e) const {
    const Concerned c = concerned(e);
    return c.about.empty() ? "" : ": " + printable(c.about) + ": " + c.words;
  }

  // The same for the dry run's report, which names the list already: the
  // file concerned only when it is another.
  std::string stop_words(const RunError& e) const {
    const Concerned c = concerned(e);
    if (c.about.empty()) return "";
    return c.about == context_.list_name ? c.words : DryReport::value(c.about) + ": " + c.words;
  }

  int fatal_report(const RunError& e) {
    std::string number = " " + std::to_string(e.number);
    std::string position = " " + std::to_string(e.position);
    screen_.new_line();
    screen_.print("Error");
    screen_.print(number);
    if (e.position != 0) {
      screen_.print(" at pgm-ctr:");
      screen_.print(position);
    }
    try {
      files_.close_all();
    } catch (const RunError&) {
      // The run is over already; what was written stays written.
    }
    // A list that was not replaced keeps the bad list it had.
    take_back_bad_lists(context_);
    stopped_by_ = e;
    if (!stderr_seen()) {
      std::string text = "Error" + number;
      if (e.position != 0) text += " at pgm-ctr:" + position;
      env_.write_stderr("veskorn: " + text + in_words(e) + "\n");
    }
    return e.number;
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
  RunContext context_;
  int lock_fd_ = -1;
  std::string configuration_name_;
  FileInfo configuration_info_;
  bool configuration_opened_ = false;
  bool configuration_read_ = false;
  RunError stopped_by_{0, 0};  // the run error the end of the run reported
};

// The text of --help or --version on standard output: 0, or 1 when it
// cannot be written.
int print_text(Env& env, const std::string& text) {
  const int r = env.write_stdout(text);
  if (r == 0) return 0;
  env.write_stderr("veskorn: standard output: " +
                   std::string(words_for(run_error_for_errno(-r), Operation::kStandardOutput)) + "\n");
  return 1;
}

// Whether a configuration name leads to a file that is there.
bool names_a_file(Env& env, const std::string& name) {
  try {
    Paths paths(env);
    FileInfo info;
    const Resolved r = paths.resolve(name);
    return r.exists && env.lstat(r.path(), &info) == 0;
  } catch (const RunError& e) {
    // A missing directory on the way names no file; any other refusal is
    // the run's to report.
    return e.number != kFileNotFound && e.number != kPathNotFound;
  } catch (const std::bad_alloc&) {
    return true;
  }
}

}  // namespace

int run_program(Env& env, int argc, char** argv) {
  switch (first_option(argc, argv)) {
    case Option::kHelp:
      return print_text(env, usage_text());
    case Option::kVersion:
      return print_text(env, version_text());
    case Option::kDryRun: {
      // The run with the first argument left out (and a "--" after it),
      // through an environment that changes nothing; its report on standard
      // output.
      const int skip = argc > 2 && std::string_view(argv[2]) == "--" ? 2 : 1;
      DryEnv dry(env);
      DryReport report(dry);
      Run run(dry, argc - skip, argv + skip, &report);
      const int status = run.execute();
      report.flush();
      return status;
    }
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
