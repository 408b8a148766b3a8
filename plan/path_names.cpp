// SPDX-License-Identifier: Apache-2.0
#include "plan/path_names.h"

#include <fcntl.h>
#include <unistd.h>

// A path holding a zero byte is never a folder. Any other path is a folder exactly when
// WhyNotFolder finds no cause.
bool IsFolder(const std::string& path) { return Nameable(path) && !WhyNotFolder(path).Known(); }

Cause WhyNotFolder(const std::string& path) {
  if (!Nameable(path)) return ErrorCause(ENOENT);
  // O_DIRECTORY makes the open fail on anything but a folder, so the descriptor is only opened to
  // be closed.
  int fd = ::open((path + "/").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SystemCause();
  ::close(fd);
  return {};
}

bool EndsWithSuffix(std::string_view path) { return path.ends_with(kSuffix); }

// Expects a path for which EndsWithSuffix holds; otherwise it cuts off characters that are not the
// suffix.
std::string WithoutSuffix(const std::string& path) { return path.substr(0, path.size() - kSuffix.size()); }
