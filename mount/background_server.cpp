// SPDX-License-Identifier: Apache-2.0
#include "mount/background_server.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "console/messages.h"
#include "mount/mount_messages.h"

namespace {

void QuietStandardStreams() {
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return;
  for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
  close(null);
}

int ChildStatus(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

}  // namespace

int SplitIntoBackground(std::function<void()>& ready) {
  int channel[2];
  if (pipe2(channel, O_CLOEXEC) != 0) {
    SayCause("fork", SystemCause());
    return 1;
  }
  // Buffered text would otherwise be printed twice, once by each process.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = fork();
  if (child < 0) {
    SayCause("fork", SystemCause());
    close(channel[0]);
    close(channel[1]);
    return 1;
  }
  if (child == 0) {
    close(channel[0]);
    setsid();  // no Ctrl-C or hang-up of the terminal reaches it
    if (chdir("/") != 0) {
      // Nothing holds on to the folder it was started in; "/" cannot fail.
    }
    const int tell = channel[1];
    ready = [tell] {
      std::fflush(stderr);
      char serving = 1;
      while (write(tell, &serving, 1) < 0 && errno == EINTR) {
      }
      close(tell);
      QuietStandardStreams();
    };
    return -1;
  }
  close(channel[1]);
  char serving = 0;
  ssize_t got;
  do {
    got = read(channel[0], &serving, 1);
  } while (got < 0 && errno == EINTR);
  close(channel[0]);
  if (got == 1) return 0;
  return ChildStatus(child);
}
