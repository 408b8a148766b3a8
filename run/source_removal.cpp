// SPDX-License-Identifier: Apache-2.0
#include "run/source_removal.h"

#include <fcntl.h>
#include <unistd.h>

#include "plan/descriptor_paths.h"
#include "plan/path_names.h"

Removal RemoveSource(const Job& job, const OutputFile* output, Cause& cause) {
  if (DescriptorNamedBy(job.input) >= 0) return Removal::removed;
  struct stat read {};
  if (::fstat(job.source.handle.fd, &read) != 0) {
    cause = SystemCause();
    return Removal::failed;
  }
  // Named twice in one run: an earlier job removed it already.
  if (read.st_nlink == 0) return Removal::removed;
  if (read.st_nlink > 1) return Removal::keptOtherLinks;
  if (output && !OutputStillNamed(*output)) return Removal::keptOutputMoved;
  PathAt folderAt =
      job.tree ? PathAt{job.tree->folder.fd, FolderOf(job.relative)} : PathAt{AT_FDCWD, FolderOf(job.input)};
  std::string name = job.tree ? LastPart(job.relative) : LastPart(job.input);
  FileHandle folder(OpenAt(folderAt, O_RDONLY | O_DIRECTORY));
  struct stat named {};
  if (folder.fd < 0 || ::fstatat(folder.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Removal::keptReplaced;
    cause = BeneathCause(folderAt);
    return Removal::failed;
  }
  // The name must still be the file that was read: another program may have put a new
  // file there meanwhile, which nothing of ours holds.
  if (!SameFile(named, read)) return Removal::keptReplaced;
  if (::unlinkat(folder.fd, name.c_str(), 0) != 0 || ::fsync(folder.fd) != 0) {
    cause = SystemCause();
    return Removal::failed;
  }
  return Removal::removed;
}
