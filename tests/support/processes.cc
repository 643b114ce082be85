/*
 * Forks n children that wait on one shared pipe until the parent closes it, which releases them
 * together to run body(i); the parent then reaps them in fork order.
 */
#include "support/processes.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace testing_support {

std::vector<int> RaceInProcesses(int n, const std::function<int(int)>& body) {
  int gate[2];
  if (pipe(gate) != 0) return {};
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      // Each child drops its write end, since end of file arrives only once every write end is
      // closed.
      close(gate[1]);
      char c;
      while (read(gate[0], &c, 1) < 0 && errno == EINTR) {
      }
      _exit(body(i));
    }
    pids.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);  // everyone starts now
  std::vector<int> statuses;
  for (const pid_t pid : pids) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal reports 128 plus its number, so SIGKILL (9) gives 137.
    statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  return statuses;
}

}  // namespace testing_support
