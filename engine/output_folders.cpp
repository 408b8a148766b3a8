// SPDX-License-Identifier: Apache-2.0
#include "engine/output_folders.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// Filesystems that send data to a server or a process of their own after write()
// returned, and report its failure at close() or fsync().
bool WritesBackLate(const struct statfs& system) {
  switch (uint64_t(system.f_type)) {
    case 0x6969:      // NFS
    case 0x65735546:  // FUSE
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x00C36400:  // Ceph
    case 0x01021997:  // 9P
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x73757245:  // Coda
    case 0x47504653:  // GPFS
    case 0x0BD00BD0:  // Lustre
    case 0x19830326:  // FhGFS / BeeGFS
      return true;
    default:
      return false;
  }
}

// Enough for the workers' folders side by side; few enough that a tree of any size
// holds a handful of descriptors.
constexpr size_t kKept = 8;

struct Kept {
  int base;
  std::string path;
  std::shared_ptr<const OutputFolder> folder;
};

std::mutex lock;
std::vector<Kept>* kept = nullptr;  // never freed: it may be used until the process ends
int keepers = 0;                    // OutputFolderKeeping alive

}  // namespace

std::shared_ptr<const OutputFolder> OpenOutputFolder(const PathAt& at) {
  {
    std::lock_guard hold(lock);
    if (!kept) kept = new std::vector<Kept>();
    auto found = std::find_if(kept->begin(), kept->end(), [&](const Kept& entry) {
      return entry.base == at.base && entry.path == at.path;
    });
    if (found != kept->end()) {
      std::rotate(kept->begin(), found, found + 1);  // the most recent first
      return kept->front().folder;
    }
  }
  auto folder = std::make_shared<OutputFolder>();
  folder->handle = FileHandle(OpenAt(at, O_RDONLY | O_DIRECTORY));
  if (folder->handle.fd < 0 || ::fstat(folder->handle.fd, &folder->status) != 0) return nullptr;
  // What a filesystem allows is asked once: folders kept before on the same one know it.
  bool known = false;
  {
    std::lock_guard hold(lock);
    for (const Kept& entry : *kept) {
      if (entry.folder->status.st_dev != folder->status.st_dev) continue;
      folder->nameMax = entry.folder->nameMax;
      folder->lateErrors = entry.folder->lateErrors;
      known = true;
      break;
    }
  }
  struct statfs system {};
  if (!known && ::fstatfs(folder->handle.fd, &system) == 0) {
    if (system.f_namelen > 0) folder->nameMax = size_t(system.f_namelen);
    folder->lateErrors = WritesBackLate(system);
  }
  std::lock_guard hold(lock);
  if (keepers == 0) return folder;
  if (kept->size() == kKept) kept->pop_back();
  kept->insert(kept->begin(), {at.base, at.path, folder});
  return folder;
}

OutputFolderKeeping::OutputFolderKeeping() {
  std::lock_guard hold(lock);
  ++keepers;
}

OutputFolderKeeping::~OutputFolderKeeping() {
  std::lock_guard hold(lock);
  if (--keepers == 0 && kept) kept->clear();
}
