// SPDX-License-Identifier: Apache-2.0
#include "engine/output_metadata.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <sys/acl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

bool Fail(Cause& cause) {
  cause = SystemCause();
  return false;
}

// The filesystem has nowhere to keep it, as opposed to a real failure.
bool CannotHold(int error) {
  return error == EPERM || error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

struct AclFree {
  void operator()(void* acl) const { acl_free(acl); }
};
using Acl = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

// The bits that stand in for an ACL where it cannot be kept: the owning group's class
// shows the group entry as the mask lets it through, never the wider mask itself.
mode_t BitsStandingInFor(int source, mode_t sourceMode) {
  Acl acl(acl_get_fd(source));
  if (!acl) return sourceMode & ~mode_t(S_IRWXG);
  mode_t group = 0;
  mode_t mask = S_IRWXG;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl.get(), which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_permset_t set;
    if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &set) != 0) continue;
    mode_t bits = (acl_get_perm(set, ACL_READ) == 1 ? S_IRGRP : 0) |
                  (acl_get_perm(set, ACL_WRITE) == 1 ? S_IWGRP : 0) |
                  (acl_get_perm(set, ACL_EXECUTE) == 1 ? S_IXGRP : 0);
    if (tag == ACL_GROUP_OBJ) group = bits;
    if (tag == ACL_MASK) mask = bits;
  }
  return (sourceMode & ~mode_t(S_IRWXG)) | (group & mask);
}

}  // namespace

bool RunningAsRoot() {
  static const bool root = ::geteuid() == 0;
  return root;
}

namespace {
std::atomic<int> knownUmask{-1};
}  // namespace

void SetProcessUmask(mode_t mask) { knownUmask.store(int(mask & 0777), std::memory_order_relaxed); }

mode_t ProcessUmask() {
  if (int known = knownUmask.load(std::memory_order_relaxed); known >= 0) return mode_t(known);
  // umask() would change it, for a moment, for every thread.
  static mode_t mask = [] {
    unsigned found = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
      char line[128];
      while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "Umask: %o", &found) == 1) break;
      }
      std::fclose(status);
    }
    return mode_t(found);
  }();
  return mask;
}

MadeFile MadeIn(const struct stat& folder, mode_t permissions) {
  // Who we are does not change while files are made.
  static const uid_t user = ::geteuid();
  static const gid_t ourGroup = ::getegid();
  gid_t group = (folder.st_mode & S_ISGID) ? folder.st_gid : ourGroup;
  return {user, group, permissions & ~ProcessUmask()};
}

bool SetOwnerAndPermissions(int fd, const MadeFile& made, uid_t owner, gid_t group, mode_t permissions,
                            uint8_t& losses, Cause& cause) {
  bool asRoot = RunningAsRoot();
  if (asRoot && made.group != group && ::fchown(fd, uid_t(-1), group) != 0) {
    if (!CannotHold(errno)) return Fail(cause);
    losses |= kOwnerNotKept;
  }
  if (made.permissions != permissions && ::fchmod(fd, permissions) != 0) {
    // Narrower than asked is safe to keep; wider never.
    if ((made.permissions & ~permissions) != 0 || !CannotHold(errno)) return Fail(cause);
  }
  if (asRoot && made.owner != owner && ::fchown(fd, owner, gid_t(-1)) != 0) {
    if (!CannotHold(errno)) return Fail(cause);
    losses |= kOwnerNotKept;
  }
  return true;
}

void CopyExtendedMetadata(int source, int output, mode_t sourceMode, mode_t limit, uint8_t& losses) {
  char names[4096];
  ssize_t length = ::flistxattr(source, names, sizeof names);
  if (length == 0 || (length < 0 && errno != ERANGE)) return;
  bool acl = false;
  bool others = length < 0;  // too many to list here: libattr lists them itself
  for (ssize_t at = 0; at < length; at += ssize_t(std::strlen(names + at)) + 1) {
    if (std::strcmp(names + at, "system.posix_acl_access") == 0) {
      acl = true;
    } else if (std::strcmp(names + at, "system.posix_acl_default") != 0) {
      others = true;
    }
  }
  if (acl) {
    if (perm_copy_fd(nullptr, source, nullptr, output, nullptr) != 0) {
      losses |= kAclNotKept;
      ::fchmod(output, BitsStandingInFor(source, sourceMode) & limit);
    } else if ((sourceMode & ~limit & 0777) != 0) {
      // On a file with an ACL, the group bits are its mask: every class is narrowed.
      ::fchmod(output, sourceMode & limit & 0777);
    }
  }
  // Everything but the ACLs, which /etc/xattr.conf leaves to the code above.
  if (others && attr_copy_fd(nullptr, source, nullptr, output, nullptr, nullptr) != 0) {
    losses |= kAttributesNotKept;
  }
}
