// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/file_io.h"

// A file or folder of the vault that the kernel knows: held open by an O_PATH
// descriptor, so that it is reached the same way whatever its names become.
struct ViewInode {
  FileHandle path;  // O_PATH
  dev_t device = 0;
  ino_t number = 0;
  bool folder = false;
  uint64_t lookups = 0;  // the kernel's references; the table's lock guards it
  // Held by whatever changes the file's bytes or size: the gap before a write past the
  // end is filled from the size seen under it.
  std::mutex writing;
};

// The kernel's inode numbers are the ViewInodes' addresses, the top folder's 1.
struct ViewInodes {
  ViewInode top;
  std::mutex lock;
  struct Identity {
    dev_t device;
    ino_t number;
    bool operator==(const Identity&) const = default;
  };
  struct IdentityHash {
    size_t operator()(const Identity& id) const {
      return std::hash<uint64_t>()(id.number ^ (uint64_t(id.device) << 40));
    }
  };
  std::unordered_map<Identity, std::unique_ptr<ViewInode>, IdentityHash> known;
};

// Makes the top folder from the opened vault; false with errno.
bool OpenTopInode(ViewInodes& inodes, int vaultFd);
ViewInode& InodeOf(ViewInodes& inodes, uint64_t id);
uint64_t IdOf(ViewInodes& inodes, const ViewInode& inode);
// The inode of the opened file `opened` (its status `st`), one lookup more; a known one
// keeps its own descriptor and `opened` is closed.
ViewInode& RememberInode(ViewInodes& inodes, FileHandle opened, const struct stat& st);
// The kernel drops `count` references; the inode goes with the last.
void ForgetInode(ViewInodes& inodes, uint64_t id, uint64_t count);
// "/proc/self/fd/N": the only way chmod, utimes and open take an O_PATH descriptor.
std::string DescriptorPath(const ViewInode& inode);
