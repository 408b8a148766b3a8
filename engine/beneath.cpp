// SPDX-License-Identifier: Apache-2.0
#include "engine/beneath.h"

#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "engine/file_io.h"

namespace {

// Kernels before 5.6, and sandboxes that filter it, have no openat2.
std::atomic<bool> noOpenat2{false};

// One part at a time, each opened without following a link, for kernels without openat2.
int OpenPartByPart(int base, const std::string& path, int flags, mode_t mode) {
  // Keeps the descriptor of the folder opened last, the base for the next part, open for as long
  // as it is used.
  FileHandle folder;
  int at = base;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) break;
    std::string part = path.substr(start, slash - start);
    start = slash + 1;
    // Empty parts (from "a//b" or a leading slash) and "." stay in the same folder, so even "/x"
    // is taken relative to `base`.
    if (part.empty() || part == ".") continue;
    // A climb is refused whole with EXDEV, even where it would land back inside the folder.
    if (part == "..") {
      errno = EXDEV;
      return -1;
    }
    int next = ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    folder = FileHandle(next);
    at = next;
  }
  std::string last = path.substr(start);
  if (last == "..") {
    errno = EXDEV;
    return -1;
  }
  // A path that ends in a slash leaves `last` empty, which opens the folder reached as ".".
  return ::openat(at, last.empty() ? "." : last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

}  // namespace

int OpenAt(const PathAt& at, int flags, mode_t mode) {
  // The user's own path: links are followed as everywhere on the command line.
  if (!at.Beneath()) return ::open(at.path.c_str(), flags | O_CLOEXEC, mode);
  if (!noOpenat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = uint64_t(flags | O_CLOEXEC);
    // openat2 refuses a nonzero mode unless the flags create a file.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, at.base, at.path.c_str(), &how, sizeof how);
    // Only ENOSYS or EPERM mean the call itself is missing or filtered; any other error is the
    // answer. The fallback is then used for the rest of the process.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return int(fd);
    noOpenat2.store(true, std::memory_order_relaxed);
  }
  return OpenPartByPart(at.base, at.path, flags, mode);
}

Cause BeneathCause(const PathAt& at) {
  // Below a folder, ELOOP or EXDEV come from the part-by-part walk or openat2's resolve flags.
  if (at.Beneath() && (errno == ELOOP || errno == EXDEV)) return ReasonCause(Reason::symbolicLinkOnTheWay);
  return SystemCause();
}
