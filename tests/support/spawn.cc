#include "support/spawn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace veskorn::testing {

pid_t start_veskorn(const Spawn& spawn) {
  const std::string binary = spawn.binary.empty() ? VESKORN_BINARY : spawn.binary;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();  // no controlling terminal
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
