#include <signal.h>

#include "files/env.h"
#include "run/run.h"

int main(int argc, char** argv) {
  veskorn::Env& env = veskorn::real_env();
  // A write past the file-size limit fails with EFBIG (a full disk, 61)
  // instead of killing the run; a standard error whose reader has gone fails
  // with EPIPE instead of killing it. The break of a lease on a list is read
  // from the lease itself when it matters, never taken as an event: its
  // signal (SIGIO) must not end the run.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int sig : {SIGXFSZ, SIGPIPE, SIGIO}) env.signal_action(sig, &ignore, nullptr);
  return veskorn::run_program(env, argc, argv);
}
