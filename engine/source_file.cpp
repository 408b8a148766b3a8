// SPDX-License-Identifier: Apache-2.0
#include "engine/source_file.h"

#include <fcntl.h>

// Both seconds and nanoseconds must match, so a change made within the same second as the last one
// still shows.
bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool OpenSource(SourceFile& source, const PathAt& at, Cause& cause, const struct stat* planned) {
  // O_NOCTTY keeps a terminal found at the path from becoming this process's controlling terminal.
  FileHandle handle(OpenAt(at, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  // With a planned status the fstat is skipped, and a failed open or fstat is reported alike
  // through the path's cause.
  if (handle.fd < 0 || (!planned && ::fstat(handle.fd, &source.status) != 0)) {
    cause = BeneathCause(at);
    return false;
  }
  // The planned status stands in for the file's own until CheckSource compares them.
  if (planned) source.status = *planned;
  source.planned = planned != nullptr;
  // A directory is tested first so that it gets its own reason instead of notRegularFile.
  if (S_ISDIR(source.status.st_mode)) {
    cause = ReasonCause(Reason::isFolder);
    return false;
  }
  if (!S_ISREG(source.status.st_mode)) {
    cause = ReasonCause(Reason::notRegularFile);
    return false;
  }
  source.handle = std::move(handle);
  source.size = uint64_t(source.status.st_size);
  // An empty regular file is read until a read returns nothing rather than taken as zero bytes.
  source.readToEnd = source.size == 0;
  return true;
}

void WidenPipe(int fd) {
  // The writer on the other side wakes us a sixteenth as often with a 1 MiB buffer;
  // without the privilege to go that high, the default stays.
  ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

bool OpenStream(SourceFile& source, int fd, Cause& cause) {
  // The duplicate lands at descriptor 3 or above with close-on-exec; it shares the caller's file
  // position, so reads advance the caller's descriptor too.
  FileHandle handle(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (handle.fd < 0 || ::fstat(handle.fd, &source.status) != 0) {
    cause = SystemCause();
    return false;
  }
  source.handle = std::move(handle);
  source.readToEnd = true;
  source.stream = true;
  if (S_ISFIFO(source.status.st_mode)) WidenPipe(source.handle.fd);
  return true;
}

SourceCheck CheckSource(const SourceFile& source, Cause& cause) {
  if (source.stream) return SourceCheck::unchanged;
  struct stat now {};
  // A failed fstat counts as changed, which callers report as a read failure.
  if (::fstat(source.handle.fd, &now) != 0) {
    cause = SystemCause();
    return SourceCheck::changed;
  }
  // What opening it would have refused, had its status been asked for then.
  if (source.planned && !S_ISREG(now.st_mode)) {
    cause = ReasonCause(S_ISDIR(now.st_mode) ? Reason::isFolder : Reason::notRegularFile);
    return SourceCheck::notOpenable;
  }
  if (!SameFile(now, source.status)) {
    cause = ReasonCause(Reason::replacedWhileOpened);
    return SourceCheck::notOpenable;
  }
  // A rewrite that keeps the size still moves the modification or change time.
  if (now.st_size != source.status.st_size || !SameTime(now.st_mtim, source.status.st_mtim) ||
      !SameTime(now.st_ctim, source.status.st_ctim)) {
    cause = ReasonCause(Reason::changedWhileRead);
    return SourceCheck::changed;
  }
  return SourceCheck::unchanged;
}
