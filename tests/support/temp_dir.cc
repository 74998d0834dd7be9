/*
 * Gives tests a scratch directory of real files and runs programs with their output captured. A
 * TempDir creates its directory when constructed and removes the tree when destroyed; its methods
 * join names to that path and use the free file helpers. run_program stands apart from it: it
 * sends the child's output to two temporary files, waits for the child, then reads them back and
 * deletes them.
 */
#include "support/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace veskorn::testing {

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so tmpl holds the real path afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "veskorn-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Give back write permission first so that read-only test files go too.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Removing an entry needs write permission on its directory, so only directories are changed.
    // Links are left out because chmod would follow them to a target that may lie outside the
    // tree. The change comes before the iterator steps into the directory, so one that was
    // unreadable can be entered.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  std::string p = *this / name;
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  write_file(p, content);
  return p;
}

std::string TempDir::mkdir(const std::string& name) const {
  std::string p = *this / name;
  std::filesystem::create_directories(p);
  return p;
}

bool TempDir::exists(const std::string& name) const {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat((*this / name).c_str(), &st) == 0;
}

std::string TempDir::read(const std::string& name) const { return read_file(*this / name); }

std::vector<std::string> TempDir::list(const std::string& dir) const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.empty() ? path_ : *this / dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

ino_t inode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << content;
}

namespace {
std::string drain(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}
}  // namespace

RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd) {
  std::string out_path = std::filesystem::temp_directory_path() / "veskorn-out-XXXXXX";
  // Copied before mkstemp fills in out_path, so each file gets a name of its own.
  std::string err_path = out_path;
  // Files rather than pipes: the child can write any amount while this process just waits, where a
  // full pipe would block both.
  int out_fd = ::mkstemp(out_path.data());
  err_path.replace(err_path.size() - 6, 6, "XXXXXX");
  int err_fd = ::mkstemp(err_path.data());
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    // Done before execv, so a relative argv[0] is looked up from cwd. PATH is not searched.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  RunResult r;
  // An exit with 3 gives 3; an end by signal 11 gives 139.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ::lseek(out_fd, 0, SEEK_SET);
  ::lseek(err_fd, 0, SEEK_SET);
  // The child shares these file offsets and its writes moved them to the end, so without the
  // rewind above nothing would be read.
  r.out = drain(out_fd);
  r.err = drain(err_fd);
  ::close(out_fd);
  ::close(err_fd);
  ::unlink(out_path.c_str());
  ::unlink(err_path.c_str());
  return r;
}

}  // namespace veskorn::testing
