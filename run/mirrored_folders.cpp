// SPDX-License-Identifier: Apache-2.0
#include "run/mirrored_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "engine/output_metadata.h"
#include "engine/signal_cleanup.h"

void MirroredFolders::MakeFor(const Job& job) {
  if (!job.tree || job.tree->mirror.fd < 0) return;
  const WalkedTree& tree = *job.tree;
  size_t slash = job.relative.rfind('/');
  std::string_view folderView =
      slash == std::string::npos ? std::string_view() : std::string_view(job.relative).substr(0, slash);
  // Files come folder by folder: the one before was in the same folder, most often.
  if (lastTree == &tree && lastFolder == folderView) return;
  lastTree = &tree;
  lastFolder.assign(folderView);
  const std::string& sourceFolder = lastFolder;
  if (present.contains({&tree, sourceFolder})) return;
  // The parts from the mirrored top folder down to the file's, each with the folder
  // below the tree it mirrors.
  std::vector<std::pair<std::string, std::string>> parts;
  if (!tree.mirrorName.empty()) parts.emplace_back(tree.mirrorName, "");
  for (size_t start = 0; start < sourceFolder.size();) {
    size_t end = std::min(sourceFolder.find('/', start), sourceFolder.size());
    parts.emplace_back(sourceFolder.substr(start, end - start), sourceFolder.substr(0, end));
    start = end + 1;
  }
  FileHandle above;
  int at = tree.mirror.fd;
  std::string below;
  for (const auto& [name, source] : parts) {
    if (!below.empty()) below += '/';
    below += name;
    bool known = present.contains({&tree, source});
    auto met = tree.met.find(source);
    mode_t bits = met == tree.met.end() ? 0755 : met->second.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID);
    // Root passes any bits; anyone else needs to write and search until the run is over.
    bool keepsOwnerOut = !RunningAsRoot() && (bits & S_IRWXU) != S_IRWXU;
    mode_t during = keepsOwnerOut ? bits | S_IRWXU : bits;
    // Made at once where it is missing, as most are in a new mirror; one there already
    // (an earlier run's, or another program's) is only opened.
    bool made = !known && ::mkdirat(at, name.c_str(), during) == 0;
    if (!known && !made && errno != EEXIST) return;  // the output's own open says why
    int fd = ::openat(at, name.c_str(), (made ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (made) {
      if (fd < 0) return;
      if (RunningAsRoot() && met != tree.met.end()) {
        // Best effort: a filesystem without owners keeps ours.
        (void)!::fchown(fd, met->second.st_uid, met->second.st_gid);
      }
      // The umask may have taken bits the mirrored folder has.
      if ((during & ~ProcessUmask()) != during) ::fchmod(fd, during);
      if (keepsOwnerOut) Close(tree, below, bits);
    } else if (fd >= 0 && !RunningAsRoot() && !known) {
      // An earlier run made it, closed to its owner (or left it open when it was
      // stopped): open while this run writes into it, its own bits again after.
      struct stat status {};
      if (met != tree.met.end() && keepsOwnerOut && ::fstat(fd, &status) == 0 &&
          status.st_uid == ::geteuid() &&
          ((status.st_mode & 07777) == bits || (status.st_mode & 07777) == (bits | S_IRWXU))) {
        // A descriptor of the folder itself (O_PATH) is changed through its /proc name.
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        if ((status.st_mode & 07777) == (bits | S_IRWXU) || ::chmod(self.c_str(), bits | S_IRWXU) == 0) {
          Close(tree, below, bits);
        }
      }
    }
    if (fd < 0) return;
    above = FileHandle(fd);
    at = fd;
    present.insert({&tree, source});
  }
}

void MirroredFolders::Close(const WalkedTree& tree, const std::string& path, mode_t bits) {
  toClose.push_back({&tree, path, bits});
  RestoreFolderBitsOnSignal(tree.mirror.fd, path, bits);
}

MirroredFolders::~MirroredFolders() {
  for (auto folder = toClose.rbegin(); folder != toClose.rend(); ++folder) {
    FileHandle handle(OpenAt({folder->tree->mirror.fd, folder->path}, O_RDONLY | O_DIRECTORY));
    if (handle.fd >= 0) ::fchmod(handle.fd, folder->bits);
  }
  if (!toClose.empty()) ForgetFolderBits();
}
