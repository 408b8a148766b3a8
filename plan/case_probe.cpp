#include "plan/case_probe.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/file_io.h"
#include "engine/output_commit.h"

std::string FoldedCase(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return folded;
}

bool FolderIgnoresCase(const std::string& folder) {
  std::string existing = folder.empty() ? "." : folder;
  FileHandle at(::open(existing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  while (at.fd < 0 && errno == ENOENT && existing != "." && existing != "/") {
    existing = FolderOf(existing);
    at = FileHandle(::open(existing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (at.fd < 0) return false;
  unsigned char random[4] = {};
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != ssize_t(sizeof random))
    random[0] = uint8_t(getpid());
  std::string name = ".quillfort-case-";
  for (unsigned char byte : random) name += char('a' + byte % 26);
  FileHandle probe(::openat(at.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (probe.fd < 0) return false;
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  // The name is new and random: found in the other case, it is the probe itself. (Its
  // inode number may differ: FUSE filesystems number each name they are asked for.)
  struct stat found {};
  bool ignores = ::fstatat(at.fd, upper.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(found.st_mode);
  ::unlinkat(at.fd, name.c_str(), 0);
  return ignores;
}
