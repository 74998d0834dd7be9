#include "support/spawn.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace veskorn::testing {

bool take_unwatched_terminal() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
  const char* name = ::ptsname(master);
  // A session leader without a terminal takes the first it opens.
  const int slave = name == nullptr ? -1 : ::open(name, O_RDWR);
  if (slave < 0) return false;
  const pid_t reader = ::fork();
  if (reader < 0) return false;
  if (reader == 0) {
    ::close(slave);
    char buf[4096];
    while (::read(master, buf, sizeof buf) > 0 || errno == EINTR) {
    }
    ::_exit(0);
  }
  // The slave stays open in the program as a shell's would: the reader sees
  // the terminal closed only when the program has ended.
  ::close(master);
  return true;
}

pid_t start_veskorn(const Spawn& spawn) {
  const std::string binary = spawn.binary.empty() ? VESKORN_BINARY : spawn.binary;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();  // no controlling terminal
    if (spawn.on_terminal && !take_unwatched_terminal()) ::_exit(125);
    int null = ::open("/dev/null", O_RDWR);
    int err = spawn.err_path.empty() ? null : ::open(spawn.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err, 2);
    if (spawn.in_child && !spawn.in_child()) ::_exit(125);
    if (::chdir(spawn.dir.c_str()) != 0) ::_exit(126);
    ::execl(binary.c_str(), "veskorn", spawn.config.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace veskorn::testing
