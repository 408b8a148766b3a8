// SPDX-License-Identifier: Apache-2.0
#include "mount/unmount_folder.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

#include "console/messages.h"
#include "mount/mount_messages.h"

extern char** environ;

int UnmountFolder(const std::string& mountPoint) {
  // fusermount3 is the one way a user may unmount; for root it is umount(2) with the
  // same checks. It says itself why it could not.
  std::string program = "fusermount3";
  std::string option = "-u";
  std::string end = "--";
  std::string target = mountPoint;
  std::vector<char*> argv = {program.data(), option.data(), end.data(), target.data(), nullptr};
  pid_t child = 0;
  if (int error = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ); error != 0) {
    SayCause(program, ErrorCause(error));
    return 1;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
