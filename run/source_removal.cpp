#include "run/source_removal.h"

#include <fcntl.h>
#include <unistd.h>

#include "engine/output_commit.h"
#include "plan/descriptor_paths.h"

Removal RemoveSource(const Job& job, Cause& cause) {
  if (DescriptorNamedBy(job.input) >= 0) return Removal::removed;
  struct stat now {};
  struct stat named {};
  if (::fstat(job.source.handle.fd, &now) != 0) {
    cause = SystemCause();
    return Removal::failed;
  }
  if (now.st_nlink > 1) return Removal::keptOtherLinks;
  // The name must still be the file that was read: another program may have put a new
  // file there meanwhile, which nothing of ours holds.
  if (::lstat(job.input.c_str(), &named) != 0 || named.st_dev != now.st_dev || named.st_ino != now.st_ino) {
    return Removal::keptReplaced;
  }
  FileHandle folder(::open(FolderOf(job.input).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0 || ::unlink(job.input.c_str()) != 0 || ::fsync(folder.fd) != 0) {
    cause = SystemCause();
    return Removal::failed;
  }
  return Removal::removed;
}
