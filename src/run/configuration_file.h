// The configuration file of a run: opened as file 1, locked for the whole
// run so that a second run on the same configuration ends at once, then
// read. Run by root, it is taken only from root.
#pragma once

#include <string>

#include "console/screen.h"
#include "files/env.h"
#include "files/paths.h"
#include "files/text_file.h"
#include "run/services/config.h"

namespace veskorn {

class ConfigurationFile {
 public:
  ConfigurationFile(Env& env, TextFiles& files) : env_(env), files_(files) {}
  ConfigurationFile(const ConfigurationFile&) = delete;
  ConfigurationFile& operator=(const ConfigurationFile&) = delete;

  // Opens the configuration `name` as file 1, saying so on the screen, and
  // locks it; raises the run error that stops the run.
  void open(const std::string& name, Screen& screen);
  // Reads it: what it configures. A run error names the configuration.
  RunConfig read(Paths& paths);
  // The run is over: the lock goes, and the next run may start.
  void release();

  // The name given ("" before `open`).
  const std::string& name() const { return name_; }
  // Whether it was opened (though perhaps not locked), and the file opened.
  bool opened() const { return opened_; }
  const FileInfo& info() const { return info_; }
  // Whether it was read whole.
  bool read_whole() const { return read_; }

 private:
  void open_configuration();
  void lock();

  Env& env_;
  TextFiles& files_;
  std::string name_;
  FileInfo info_;
  bool opened_ = false;
  bool read_ = false;
  int lock_fd_ = -1;
};

}  // namespace veskorn
