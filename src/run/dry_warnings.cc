/*
 * Adds warnings to the dry run's report about settings that are easily mistaken. The checks on
 * lines, search paths, repeated lists and losses need a configuration that was read whole, while
 * the one on file permissions needs it only opened. The losses come from the counts the report
 * gathered, so the passes must have run before the warnings are asked for.
 */
#include "run/dry_warnings.h"

#include <sys/stat.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "files/dir_index.h"
#include "files/run_error.h"
#include "files/safe_path.h"
#include "run/configured_files.h"

namespace veskorn {

namespace {

const auto value = DryReport::value;

// Configuration lines that had no effect, or an effect that is easily not
// the one meant.
void warn_of_lines(DryReport& report, const RunConfig& config) {
  using Why = RunConfig::Noted::Why;
  for (const RunConfig::Noted& n : config.noted) {
    const std::string line = "line " + std::to_string(n.number);
    switch (n.why) {
      case Why::kUnknown:
        report.warn(line + " ignored: " + value(n.text));
        break;
      case Why::kMiscased:
        report.warn(line + " ignored, its key must be upper case: " + value(n.text));
        break;
      case Why::kByteOrderMark:
        report.warn(line + " ignored, the configuration starts with a UTF-8 byte order mark: " + value(n.text));
        break;
      case Why::kLogFourth: {
        // The log's name starts at the fifth byte: `LOGXrun.txt` loses its X and names `run.txt`,
        // and a text of just four bytes names no log. `substr` throws on anything shorter, so a
        // line noted for this reason must hold at least four bytes.
        const std::string log = n.text.substr(4);
        report.warn(line + ": " + value(n.text) + (log.empty() ? " names no log" : " names the log " + value(log)) +
                    ": the fourth character of a LOG line is dropped, and should be \"=\" or a space");
        break;
      }
    }
  }
}

// Search paths that find nothing, or that do not end where a directory's
// name does.
void warn_of_search_paths(DryReport& report, Paths& paths, const RunConfig& config) {
  for (const std::string& search_path : config.search_paths) {
    const std::string shown = value(search_path);
    // The test for an empty path comes first because `back` must not be called on an empty string.
    // This warning does not end the checks: the same path can also be reported below as missing or
    // empty.
    if (search_path.empty() || !is_separator(search_path.back())) {
      report.warn("search path " + shown + " does not end in \\ or /");
    }
    std::string last;
    Paths::MissingDir missing;
    try {
      const DirIndex* index = paths.search_dir(search_path + "*", &last, &missing);
      if (index == nullptr) {
        report.warn("search path " + shown + ": its directory does not exist");
      } else if (index->entries().empty()) {
        report.warn("search path " + shown + ": its directory is empty");
      }
    } catch (const RunError&) {
      // The run itself says why it cannot be searched.
    }
  }
  if (config.search_paths.empty()) report.warn("no search path: every listed file counts as missing");
}

// Lists configured more than once: each configured name that leads to a
// list named before it, whether or not the run came to open it.
void warn_of_repeats(DryReport& report, Env& env, Paths& paths, const RunConfig& config) {
  std::vector<std::pair<std::string, FileInfo>> named;
  for (const std::string& name : configured_lists(config)) {
    FileInfo list;
    // A name that leads to no file is left out, so two missing lists are never taken for the same
    // one.
    if (find_configured_file(env, paths, name, &list)) named.emplace_back(name, list);
  }
  for (size_t i = 0; i < named.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      // Files are compared, not names, so two different names for one file count as a repeat. If
      // A, B and C all lead to one file, B and C are warned of and A is not; the `break` keeps C,
      // which matches both earlier names, to a single warning.
      if (same_file(named[i].second, named[j].second)) {
        report.warn("list " + value(named[i].first) + " is configured more than once");
        break;
      }
    }
  }
}

// Lists that would lose most of their file lines, or their headings.
void warn_of_losses(DryReport& report, const RunConfig& config) {
  for (const DryReport::ListCount& c : report.counts()) {
    // True only when more than half is lost: of 10 file lines, 6 lost gives a warning and 5 does
    // not, and a list without file lines gives none.
    if (c.lost > c.file_lines - c.lost) {
      report.warn("list " + value(c.list) + " would lose " + std::to_string(c.lost) + " of its " +
                  std::to_string(c.file_lines) + " file lines");
    }
    if (c.headings > 0 && !config.headings) {
      report.warn("list " + value(c.list) + " would send " + std::to_string(c.headings) + " heading line" +
                  (c.headings == 1 ? " to its bad list: HEADINGS keeps it where it stands"
                                   : "s to its bad list: HEADINGS keeps them where they stand"));
    }
  }
}

}  // namespace

void warn_of_mistakes(DryReport& report, Env& env, Paths& paths, const ConfigurationFile& configuration,
                      const RunConfig& config) {
  try {
    if (configuration.read_whole()) {
      warn_of_lines(report, config);
      warn_of_search_paths(report, paths, config);
      warn_of_repeats(report, env, paths, config);
      warn_of_losses(report, config);
    }
    // `open` marks the configuration as opened before it takes the lock, so a run that stopped
    // because the lock was held still gets this warning. Read permission for either the group or
    // others is enough: mode 640 is warned of, 600 is not.
    if (configuration.opened() && (configuration.info().mode & (S_IRGRP | S_IROTH)) != 0) {
      report.warn("configuration " + value(configuration.name()) +
                  " is readable by others, who can hold its lock and keep every run out: chmod 600");
    }
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace veskorn
