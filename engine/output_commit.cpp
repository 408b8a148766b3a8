// SPDX-License-Identifier: Apache-2.0
#include "engine/output_commit.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "engine/output_folders.h"
#include "engine/output_metadata.h"
#include "engine/path_parts.h"
#include "engine/signal_cleanup.h"
#include "engine/source_file.h"

namespace {

// Keeps ".name.XXXXXX" within the 255-byte limit of a file name.
constexpr size_t kMaxNameInTemporary = 200;
constexpr int kNameAttempts = 100;

bool Fail(Cause& cause) {
  cause = SystemCause();
  return false;
}

bool Fail(Cause& cause, int error) {
  cause = ErrorCause(error);
  return false;
}

std::string RandomSuffix() {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t mix = uint64_t(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^ uint64_t(getpid());
    for (unsigned char& byte : bytes) byte = (unsigned char)(mix >>= 8);
  }
  std::string suffix;
  for (unsigned char byte : bytes) suffix += kLetters[byte % (sizeof kLetters - 1)];
  return suffix;
}

std::string HiddenName(const std::string& name) {
  std::string hidden = ".";
  hidden.append(name, 0, kMaxNameInTemporary);
  hidden += '.';
  hidden += RandomSuffix();
  return hidden;
}

// Makes a hidden name beside the output with `make` (which returns a descriptor, or
// 0 for success without one, or -1), registered so that an ending signal removes it.
// Returns what `make` returned; `hidden` and `slot` tell the name made.
template <typename Make>
int MakeHidden(const OutputFile& output, std::string& hidden, int& slot, Make make) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    hidden = HiddenName(output.name);
    int result;
    if (!output.guardNames) {
      result = make(hidden.c_str());
    } else {
      SignalsHeld held;
      slot = MakeCleanupName(output.folderPath + "/" + hidden);
      if (slot < 0) {
        errno = EINTR;
        return -1;
      }
      result = make(hidden.c_str());
      AdoptCleanupName(slot, result >= 0);
    }
    if (result >= 0) return result;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void RemoveHidden(const OutputFile& output, const std::string& hidden, int slot) {
  if (!output.guardNames) {
    ::unlinkat(output.folder, hidden.c_str(), 0);
    return;
  }
  SignalsHeld held;
  ::unlinkat(output.folder, hidden.c_str(), 0);
  ForgetCleanupName(slot);
}

// Something in a folder that is sticky and writable by all, owned neither by us nor by
// the folder's owner: someone else may have put it where our output was going to be,
// to redirect it (a link, FIFO or device) or, when we are root, to be handed our
// output (a file of theirs keeps its owner). The kernel's protected_symlinks and
// protected_fifos settings refuse the first kind too, where they are on.
bool PlantedByAnotherUser(const struct stat& entry, const struct stat& folder) {
  bool redirects =
      S_ISLNK(entry.st_mode) || S_ISFIFO(entry.st_mode) || S_ISCHR(entry.st_mode) || S_ISBLK(entry.st_mode);
  if (!redirects && !RunningAsRoot()) return false;
  bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  return shared && entry.st_uid != ::geteuid() && entry.st_uid != folder.st_uid;
}

// A symlink to a regular file is written through: the file it names is replaced,
// the link stays.
std::string ResolveDestination(const std::string& target) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(target.c_str(), nullptr), &free);
  return resolved ? std::string(resolved.get()) : target;
}

// Devices and FIFOs take the data as it comes.
bool OpenDirect(OutputFile& output, const std::string& target, bool viaLink, Cause& cause) {
  output.handle = FileHandle(
      output.folder >= 0
          ? ::openat(output.folder, output.name.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC)
          : ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (viaLink ? 0 : O_NOFOLLOW)));
  struct stat status {};
  if (output.handle.fd < 0 || ::fstat(output.handle.fd, &status) != 0) return Fail(cause);
  if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) {
    output.handle.Close();
    cause = ReasonCause(Reason::replacedWhileOpened);
    return false;
  }
  output.kind = OutputKind::direct;
  output.seekable = false;
  return true;
}

// The unnamed file can be given a name: linkat needs either the privilege to link a
// descriptor or /proc to reach it by path. Once seen to work it works for the run.
bool CanLinkUnnamed(int fd) {
  static std::atomic<bool> works{false};
  if (RunningAsRoot() || works.load(std::memory_order_relaxed)) return true;
  struct stat viaProc {};
  struct stat direct {};
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  bool linkable =
      ::stat(path.c_str(), &viaProc) == 0 && ::fstat(fd, &direct) == 0 && SameFile(viaProc, direct);
  if (linkable) works.store(true, std::memory_order_relaxed);
  return linkable;
}

int LinkUnnamed(int fd, int folder, const char* name) {
  if (::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT) return -1;
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, path.c_str(), folder, name, AT_SYMLINK_FOLLOW);
}

// Made with its final bits at once: no name shows the file before it is complete.
bool OpenUnnamed(OutputFile& output, mode_t permissions) {
  FileHandle handle(::openat(output.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, permissions));
  if (handle.fd < 0 || !CanLinkUnnamed(handle.fd)) return false;
  output.handle = std::move(handle);
  output.kind = OutputKind::unnamed;
  return true;
}

bool OpenTemporary(OutputFile& output, Cause& cause) {
  int fd = MakeHidden(output, output.temporaryName, output.cleanupSlot, [&](const char* name) {
    return ::openat(output.folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  });
  if (fd < 0) {
    output.temporaryName.clear();
    return Fail(cause);
  }
  output.handle = FileHandle(fd);
  output.kind = OutputKind::temporary;
  return true;
}

// What holds the output's name now may be replaced by it: not a folder, not something
// another user put in a shared folder.
bool MayTakeName(const OutputFile& output, const struct stat& status, Cause& cause) {
  if (S_ISDIR(status.st_mode)) return Fail(cause, EISDIR);
  if (PlantedByAnotherUser(status, output.folderOpen->status)) {
    cause = ReasonCause(Reason::plantedInSharedFolder);
    return false;
  }
  return true;
}

// The name is taken by what is there now; false when that may not be replaced.
bool NameStillFree(const OutputFile& output, bool replace, Cause& cause) {
  struct stat status {};
  if (::fstatat(output.folder, output.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT || Fail(cause);
  }
  if (!replace) return Fail(cause, EEXIST);
  return MayTakeName(output, status, cause);
}

// Replaces whatever holds the name by the complete output, in one rename: the
// unnamed file gets a hidden name for that instant.
bool ReplaceByRename(OutputFile& output, Cause& cause) {
  std::string hidden;
  int slot = -1;
  if (MakeHidden(output, hidden, slot,
                 [&](const char* name) { return LinkUnnamed(output.handle.fd, output.folder, name); }) < 0) {
    return Fail(cause);
  }
  if (::renameat(output.folder, hidden.c_str(), output.folder, output.name.c_str()) != 0) {
    cause = SystemCause();
    RemoveHidden(output, hidden, slot);
    return false;
  }
  ForgetCleanupName(slot);
  return true;
}

// Another program made the name while we wrote. It is replaced like any existing
// target: the new data first on the disk, never more permissions than the file had.
bool TakeAppearedName(OutputFile& output, Cause& cause) {
  struct stat status {};
  if (::fstatat(output.folder, output.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return Fail(cause);
  if (!MayTakeName(output, status, cause)) return false;
  if (S_ISREG(status.st_mode)) {
    struct stat own {};
    if (::fstat(output.handle.fd, &own) != 0) return Fail(cause);
    output.replacesFile = true;
    output.replaced = status;
    MadeFile made{own.st_uid, own.st_gid, mode_t(own.st_mode & 07777)};
    if (!SetOwnerAndPermissions(output.handle.fd, made, status.st_uid, status.st_gid,
                                own.st_mode & status.st_mode & 0777, output.losses, cause)) {
      return false;
    }
    if (::fdatasync(output.handle.fd) != 0) return Fail(cause);
  }
  return true;
}

bool NameUnnamed(OutputFile& output, bool replace, Cause& cause) {
  if (output.replacesFile) return ReplaceByRename(output, cause);
  if (LinkUnnamed(output.handle.fd, output.folder, output.name.c_str()) == 0) return true;
  if (errno != EEXIST || !replace) return Fail(cause);
  return TakeAppearedName(output, cause) && ReplaceByRename(output, cause);
}

bool RenameTemporary(OutputFile& output, unsigned flags) {
  return ::renameat2(output.folder, output.temporaryName.c_str(), output.folder, output.name.c_str(),
                     flags) == 0;
}

bool NameTemporary(OutputFile& output, bool replace, Cause& cause) {
  bool renamed;
  if (output.replacesFile) {
    renamed = RenameTemporary(output, 0);
  } else {
    // A new name: whatever took it meanwhile is looked at first. A filesystem
    // without RENAME_NOREPLACE is asked by a look before the rename.
    renamed = RenameTemporary(output, RENAME_NOREPLACE);
    if (!renamed && errno == EINVAL) {
      renamed = NameStillFree(output, replace, cause) && RenameTemporary(output, 0);
    } else if (!renamed && errno == EEXIST) {
      renamed = replace ? TakeAppearedName(output, cause) && RenameTemporary(output, 0) : Fail(cause, EEXIST);
    }
  }
  if (!renamed) {
    if (!cause.Known()) cause = SystemCause();
    RemoveHidden(output, output.temporaryName, output.cleanupSlot);
  } else {
    ForgetCleanupName(output.cleanupSlot);
  }
  output.temporaryName.clear();
  output.cleanupSlot = -1;
  return renamed;
}

}  // namespace

OutputFile::~OutputFile() {
  if (!temporaryName.empty()) RemoveHidden(*this, temporaryName, cleanupSlot);
}

bool OpenDescriptorOutput(OutputFile& output, int fd, const SourceFile& source, Cause& cause) {
  output.handle = FileHandle(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  output.kind = OutputKind::direct;
  output.seekable = false;
  struct stat status {};
  if (output.handle.fd < 0 || ::fstat(output.handle.fd, &status) != 0) return Fail(cause);
  if (S_ISREG(status.st_mode) && SameFile(status, source.status)) {
    output.handle.Close();
    cause = ReasonCause(Reason::isTheInputItself);
    return false;
  }
  if (S_ISFIFO(status.st_mode)) WidenPipe(output.handle.fd);
  return true;
}

namespace {

// The folder and name a named target is written to: a link to a regular file is
// followed, so the file it names is replaced and the link stays.
bool PlaceNamedTarget(OutputFile& output, const std::string& target, TargetLook& now, bool& viaLink,
                      Cause& cause) {
  if (target.back() == '/') {
    // Only a folder's name ends so: the folder it names, or the reason it has none.
    struct stat status {};
    return ::stat(target.c_str(), &status) == 0 ? Fail(cause, EISDIR) : Fail(cause);
  }
  if (!now.looked) {
    now.exists = ::lstat(target.c_str(), &now.link) == 0;
    if (!now.exists && errno != ENOENT) return Fail(cause);
  }
  std::string destination = target;
  viaLink = now.exists && S_ISLNK(now.link.st_mode);
  if (viaLink) {
    // The link itself is judged in its own folder.
    struct stat linkFolder {};
    if (::stat(FolderOf(target).c_str(), &linkFolder) == 0 && PlantedByAnotherUser(now.link, linkFolder)) {
      cause = ReasonCause(Reason::plantedInSharedFolder);
      return false;
    }
    struct stat followed {};
    if (::stat(target.c_str(), &followed) == 0) {
      if (S_ISREG(followed.st_mode)) destination = ResolveDestination(target);
      now.link = followed;
    }
  }
  if (destination.size() >= PATH_MAX) return Fail(cause, ENAMETOOLONG);
  output.folderPath = FolderOf(destination);
  output.name = destination.substr(destination.rfind('/') + 1);
  output.folderOpen = OpenOutputFolder({AT_FDCWD, output.folderPath});
  return output.folderOpen || Fail(cause);
}

// The folder and name of a target below a tree: no link anywhere on the way.
bool PlaceTargetBeneath(OutputFile& output, const TargetPlace& target, TargetLook& now, Cause& cause) {
  PathAt folderAt{target.at.base, FolderOf(target.at.path)};
  output.folderPath = FolderOf(target.path);
  output.name = LastPart(target.at.path);
  output.folderOpen = OpenOutputFolder(folderAt);
  if (!output.folderOpen) {
    cause = BeneathCause(folderAt);
    return false;
  }
  if (!now.looked) {
    now.exists =
        ::fstatat(output.folderOpen->handle.fd, output.name.c_str(), &now.link, AT_SYMLINK_NOFOLLOW) == 0;
    if (!now.exists && errno != ENOENT) return Fail(cause);
  }
  if (now.exists && S_ISLNK(now.link.st_mode)) {
    cause = ReasonCause(Reason::symbolicLinkOnTheWay);
    return false;
  }
  return true;
}

}  // namespace

bool OpenOutput(OutputFile& output, const TargetPlace& target, const SourceFile& source,
                const OutputSettings& settings, Cause& cause) {
  output.guardNames = settings.guardNames;
  if (target.path.empty()) return Fail(cause, ENOENT);
  TargetLook now = target.look;
  bool beneath = target.at.Beneath();
  bool viaLink = false;
  if (!(beneath ? PlaceTargetBeneath(output, target, now, cause)
                : PlaceNamedTarget(output, target.path, now, viaLink, cause))) {
    return false;
  }
  const OutputFolder& folder = *output.folderOpen;
  output.folder = folder.handle.fd;
  // A name the folder cannot hold would fail only at the end, after all the work.
  if (output.name.size() > folder.nameMax) return Fail(cause, ENAMETOOLONG);
  // `now.link` is what the name leads to, a link followed where the user named it.
  if (now.exists && !S_ISLNK(now.link.st_mode)) {
    const struct stat& status = now.link;
    if (!viaLink && PlantedByAnotherUser(status, folder.status)) {
      cause = ReasonCause(Reason::plantedInSharedFolder);
      return false;
    }
    if (S_ISDIR(status.st_mode)) return Fail(cause, EISDIR);
    if (!S_ISREG(status.st_mode)) {
      if (viaLink) output.folder = -1;  // opened through the link, as named
      return OpenDirect(output, target.path, viaLink, cause);
    }
    if (::faccessat(output.folder, output.name.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) != 0) return Fail(cause);
    // Reached by another name (a hard link, standard input redirected from it).
    if (SameFile(status, source.status)) {
      cause = ReasonCause(Reason::isTheInputItself);
      return false;
    }
    if (!settings.replace) return Fail(cause, EEXIST);
    output.replacesFile = true;
    output.replaced = status;
  }
  // A stream's pipe or socket has no bits or times a file should take: the output is
  // a new file like any other, of the moment it is written.
  mode_t permissions = source.stream ? 0666 & ~ProcessUmask() : source.status.st_mode & 0777;
  if (output.replacesFile) permissions &= output.replaced.st_mode & 0777;
  MadeFile made = MadeIn(folder.status, permissions);
  if (!OpenUnnamed(output, permissions)) {
    if (!OpenTemporary(output, cause)) return false;
    made.permissions = 0600 & ~ProcessUmask();
  }
  output.keepTimes = !source.stream;
  output.times[0] = source.status.st_atim;
  output.times[1] = source.status.st_mtim;
  uid_t owner = made.owner;
  gid_t group = made.group;
  if (output.replacesFile || !source.stream) {
    const struct stat& kept = output.replacesFile ? output.replaced : source.status;
    owner = kept.st_uid;
    group = kept.st_gid;
  }
  if (!SetOwnerAndPermissions(output.handle.fd, made, owner, group, permissions, output.losses, cause))
    return false;
  if (!source.stream) {
    mode_t limit = output.replacesFile ? output.replaced.st_mode & 0777 : 0777;
    CopyExtendedMetadata(source.handle.fd, output.handle.fd, source.status.st_mode & 0777, limit,
                         output.losses);
  }
  return true;
}

bool OutputStillNamed(const OutputFile& output) {
  struct stat named {};
  return output.folder >= 0 &&
         ::fstatat(output.folder, output.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameFile(named, output.made);
}

bool ReserveOutput(OutputFile& output, uint64_t size, Cause& cause) {
  if (output.kind == OutputKind::direct) return true;
  return ::ftruncate(output.handle.fd, off_t(size)) == 0 || Fail(cause);
}

bool CommitOutput(OutputFile& output, const OutputSettings& settings, Cause& cause) {
  if (output.kind == OutputKind::direct) return output.handle.Close() || Fail(cause);
  // An existing file's new data reaches the disk before the name does: after a crash
  // the name holds the old file or the whole new one, never an empty one. A new name
  // risks no old data, and skips the wait, as cp does.
  int fd = output.handle.fd;
  // Set last: every write moves the modification time.
  if (output.keepTimes && ::futimens(fd, output.times) != 0) return Fail(cause);
  // Where a filesystem reports write errors late, they are asked for while the output
  // has no name yet.
  bool flush = output.replacesFile || output.folderOpen->lateErrors;
  if (settings.sync ? ::fsync(fd) != 0 : flush && ::fdatasync(fd) != 0) return Fail(cause);
  // Known before the name is given: later looks at the name compare with it.
  if (settings.identify && ::fstat(fd, &output.made) != 0) return Fail(cause);
  bool named = output.kind == OutputKind::temporary ? NameTemporary(output, settings.replace, cause)
                                                    : NameUnnamed(output, settings.replace, cause);
  if (!named) return false;
  // Too late to keep the old file: the name holds the new one, which may lack data.
  if (!output.handle.Close()) {
    cause = {errno, Reason::incompleteAfterNaming};
    return false;
  }
  // The rename itself reaches the disk; a failure here leaves the new file complete in place.
  if ((settings.sync || output.replacesFile) && ::fsync(output.folder) != 0) {
    cause = {errno, Reason::unsyncedAfterNaming};
    return false;
  }
  return true;
}
