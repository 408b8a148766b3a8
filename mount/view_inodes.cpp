// SPDX-License-Identifier: Apache-2.0
#include "mount/view_inodes.h"

#include <fcntl.h>

// FUSE's fixed id for the mount root; InodeOf and IdOf map it to inodes.top, never to an address.
constexpr uint64_t kTopId = 1;  // FUSE_ROOT_ID

bool OpenTopInode(ViewInodes& inodes, int vaultFd) {
  // O_PATH opens the vault folder without needing read permission; fstat gives the device and
  // inode pair that RememberInode compares against to recognise the top folder.
  inodes.top.path = FileHandle(openat(vaultFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (inodes.top.path.fd < 0 || fstat(inodes.top.path.fd, &st) != 0) return false;
  inodes.top.device = st.st_dev;
  inodes.top.number = st.st_ino;
  inodes.top.folder = true;
  return true;
}

ViewInode& InodeOf(ViewInodes& inodes, uint64_t id) {
  if (id == kTopId) return inodes.top;
  // Any other id is an address IdOf handed out, so it is valid only until ForgetInode erases its
  // entry and frees the ViewInode.
  return *reinterpret_cast<ViewInode*>(static_cast<uintptr_t>(id));  // NOLINT(performance-no-int-to-ptr)
}

uint64_t IdOf(ViewInodes& inodes, const ViewInode& inode) {
  if (&inode == &inodes.top) return kTopId;
  return reinterpret_cast<uintptr_t>(&inode);
}

ViewInode& RememberInode(ViewInodes& inodes, FileHandle opened, const struct stat& st) {
  // The top folder is never stored in known nor counted, which is why ForgetInode ignores its id.
  if (st.st_dev == inodes.top.device && st.st_ino == inodes.top.number) return inodes.top;
  std::lock_guard hold(inodes.lock);
  // A new identity gets an empty slot here; a known one keeps its first descriptor, and `opened`
  // closes on return.
  std::unique_ptr<ViewInode>& slot = inodes.known[{st.st_dev, st.st_ino}];
  if (!slot) {
    slot = std::make_unique<ViewInode>();
    slot->path = std::move(opened);
    slot->device = st.st_dev;
    slot->number = st.st_ino;
    slot->folder = S_ISDIR(st.st_mode);
  }
  ++slot->lookups;
  return *slot;
}

void ForgetInode(ViewInodes& inodes, uint64_t id, uint64_t count) {
  if (id == kTopId) return;
  ViewInode& inode = InodeOf(inodes, id);
  std::lock_guard hold(inodes.lock);
  // Example: lookups 3, forget 2 leaves 1; a later forget 1 erases the entry, closing its
  // descriptor.
  if (inode.lookups > count) {
    inode.lookups -= count;
    return;
  }
  inodes.known.erase({inode.device, inode.number});
}

std::string DescriptorPath(const ViewInode& inode) {
  // Built from the held descriptor, this path keeps naming the inode however the file is renamed.
  return "/proc/self/fd/" + std::to_string(inode.path.fd);
}
