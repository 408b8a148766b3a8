// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

#include "engine/cause.h"

// What an output could not take from its source, where its filesystem cannot hold it
// (a USB stick's exFAT has no owners, ACLs or extended attributes). The file is
// written all the same; a person is told once per run.
enum Loss : uint8_t {
  kOwnerNotKept = 1,       // owner and group (as root)
  kAclNotKept = 2,         // a POSIX ACL: the bits stand in, no class wider than it had
  kAttributesNotKept = 4,  // extended attributes
};

bool RunningAsRoot();

// The process's umask, read once without changing it; or as the program found it at
// its start, while it had one thread (SetProcessUmask).
mode_t ProcessUmask();
void SetProcessUmask(mode_t mask);

// What a file just made holds: our owner, the folder's group where the folder hands its
// group down (set-group-id), and the bits asked for less the umask.
struct MadeFile {
  uid_t owner;
  gid_t group;
  mode_t permissions;
};
MadeFile MadeIn(const struct stat& folder, mode_t permissions);

// Gives a made file its owner, group and bits, changing only what differs: group first,
// then the bits, then the owner, so that at no moment does it carry the bits with a
// wrong owner. Owners are changed only as root and kept best effort: a filesystem that
// has none (EPERM, EINVAL) adds kOwnerNotKept to `losses`. Bits that cannot be applied
// fail the file only where the made file's are wider.
bool SetOwnerAndPermissions(int fd, const MadeFile& made, uid_t owner, gid_t group, mode_t permissions,
                            uint8_t& losses, Cause& cause);

// Copies the source's POSIX ACL and extended attributes to the output, as `cp -a`
// does, after its owner and bits are set. `limit` caps every class of the ACL (the
// bits of a file the output replaces). Costs one system call for a source that has
// neither.
void CopyExtendedMetadata(int source, int output, mode_t sourceMode, mode_t limit, uint8_t& losses);
