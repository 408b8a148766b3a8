// SPDX-License-Identifier: Apache-2.0
#include "mount/vault_view.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <linux/falloc.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "engine/cause.h"
#include "mount/plain_io.h"
#include "mount/view_names.h"

namespace {

// How long the kernel may trust a name or an attribute before asking again: changes
// made to the vault beside the mount show within a second.
constexpr double kCacheSeconds = 1.0;

VaultView& View(fuse_req_t req) { return *static_cast<VaultView*>(fuse_req_userdata(req)); }
ViewInode& Inode(fuse_req_t req, fuse_ino_t ino) { return InodeOf(View(req).inodes, ino); }

// Flags of an open that reach the vault's file. The kernel keeps the offsets of appends
// and the writes are positioned, so O_APPEND is left out; O_DIRECT would ask for aligned buffers.
int VaultOpenFlags(int flags) {
  return (flags & (O_ACCMODE | O_TRUNC | O_SYNC | O_DSYNC | O_NOATIME)) | O_CLOEXEC;
}

// A file opened for writing only skips the kernel's page cache: each write comes to us
// straight from the writer's buffer, one copy fewer. No mapping can use such an open
// (mmap needs read access), so mapped readers lose nothing.
void ChooseCaching(fuse_file_info* file) { file->direct_io = (file->flags & O_ACCMODE) == O_WRONLY; }

enum class Kind { any, file, folder };

// `name` in the folder `parent`: the file NAME.quillforted, or else the folder NAME.
// Opened O_PATH without following a link; the entry the kernel gets is filled in.
int FindEntry(fuse_req_t req, ViewInode& parent, const char* name, Kind kind, fuse_entry_param& entry) {
  std::memset(&entry, 0, sizeof entry);
  FileHandle found;
  struct stat st {};
  int error = ENOENT;
  // An entry that is not there, or not of its kind, is ENOENT; a lookup that failed
  // otherwise (EACCES) says so.
  auto look = [&](const char* vaultName, int flags, bool (*isKind)(mode_t)) {
    found = FileHandle(openat(parent.path.fd, vaultName, O_PATH | O_NOFOLLOW | O_CLOEXEC | flags));
    if (found.fd < 0 && errno != ENOENT && errno != ELOOP && errno != ENOTDIR) error = errno;
    if (found.fd >= 0 && (fstat(found.fd, &st) != 0 || !isKind(st.st_mode))) found = FileHandle();
  };
  if (kind != Kind::folder) {
    std::string encrypted = EncryptedName(name);
    if (!encrypted.empty()) look(encrypted.c_str(), 0, [](mode_t mode) { return S_ISREG(mode); });
  }
  if (found.fd < 0 && kind != Kind::file) look(name, O_DIRECTORY, [](mode_t mode) { return S_ISDIR(mode); });
  if (found.fd < 0) return error;
  ViewInodes& inodes = View(req).inodes;
  entry.ino = IdOf(inodes, RememberInode(inodes, std::move(found), st));
  entry.attr = st;
  entry.attr_timeout = kCacheSeconds;
  entry.entry_timeout = kCacheSeconds;
  return 0;
}

// `encrypted` (NAME.quillforted) in `folderFd` is a regular file, which the view shows as NAME.
bool ShownAsFile(int folderFd, const std::string& encrypted) {
  struct stat st {};
  return !encrypted.empty() && fstatat(folderFd, encrypted.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

// The vault's name of what the view shows as `name` in `parentFd`: the file first, as
// FindEntry looks; "" when there is neither.
std::string VaultNameOf(int parentFd, const char* name) {
  if (std::string encrypted = EncryptedName(name); ShownAsFile(parentFd, encrypted)) return encrypted;
  struct stat st {};
  if (fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) return name;
  return {};
}

void ReplyEntry(fuse_req_t req, ViewInode& parent, const char* name, Kind kind) {
  fuse_entry_param entry;
  int error = FindEntry(req, parent, name, kind, entry);
  if (error != 0) {
    fuse_reply_err(req, error);
  } else {
    fuse_reply_entry(req, &entry);
  }
}

void ReplyAttributes(fuse_req_t req, const ViewInode& inode) {
  struct stat st {};
  if (fstat(inode.path.fd, &st) != 0) {
    fuse_reply_err(req, LastError());
    return;
  }
  fuse_reply_attr(req, &st, kCacheSeconds);
}

void Init(void* data, fuse_conn_info* connection) {
  // Whole transfers of up to 1 MiB each way: fewer requests, each one pass of the cipher.
  connection->max_write = 1 << 20;
  connection->max_readahead = connection->max_readahead > (1u << 20) ? connection->max_readahead : 1u << 20;
  connection->want &=
      ~static_cast<unsigned>(FUSE_CAP_SPLICE_READ | FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
  auto* view = static_cast<VaultView*>(data);
  if (view->onReady) view->onReady();
}

void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  ReplyEntry(req, Inode(req, parent), name, Kind::any);
}

void Forget(fuse_req_t req, fuse_ino_t ino, uint64_t count) {
  ForgetInode(View(req).inodes, ino, count);
  fuse_reply_none(req);
}

void ForgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
  for (size_t i = 0; i < count; ++i) ForgetInode(View(req).inodes, forgets[i].ino, forgets[i].nlookup);
  fuse_reply_none(req);
}

void GetAttributes(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) { ReplyAttributes(req, Inode(req, ino)); }

int ChangeSize(fuse_req_t req, ViewInode& inode, fuse_file_info* file, off_t size) {
  if (inode.folder) return EISDIR;
  FileHandle opened;
  int fd = file ? static_cast<int>(file->fh) : -1;
  if (fd < 0) {
    opened = FileHandle(open(DescriptorPath(inode).c_str(), O_WRONLY | O_CLOEXEC));
    if (opened.fd < 0) return LastError();
    fd = opened.fd;
  }
  std::lock_guard hold(inode.writing);
  return -ResizePlain(View(req).key, fd, static_cast<uint64_t>(size));
}

void SetAttributes(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int set, fuse_file_info* file) {
  ViewInode& inode = Inode(req, ino);
  const std::string path = DescriptorPath(inode);
  int error = 0;
  if ((set & FUSE_SET_ATTR_MODE) && (file ? fchmod(static_cast<int>(file->fh), attr->st_mode)
                                          : fchmodat(AT_FDCWD, path.c_str(), attr->st_mode, 0)) != 0) {
    error = LastError();
  }
  if (!error && (set & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID))) {
    uid_t uid = (set & FUSE_SET_ATTR_UID) ? attr->st_uid : static_cast<uid_t>(-1);
    gid_t gid = (set & FUSE_SET_ATTR_GID) ? attr->st_gid : static_cast<gid_t>(-1);
    if (fchownat(inode.path.fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) error = LastError();
  }
  if (!error && (set & FUSE_SET_ATTR_SIZE)) error = ChangeSize(req, inode, file, attr->st_size);
  if (!error && (set & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME))) {
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (set & FUSE_SET_ATTR_ATIME_NOW) {
      times[0].tv_nsec = UTIME_NOW;
    } else if (set & FUSE_SET_ATTR_ATIME) {
      times[0] = attr->st_atim;
    }
    if (set & FUSE_SET_ATTR_MTIME_NOW) {
      times[1].tv_nsec = UTIME_NOW;
    } else if (set & FUSE_SET_ATTR_MTIME) {
      times[1] = attr->st_mtim;
    }
    if ((file ? futimens(static_cast<int>(file->fh), times) : utimensat(AT_FDCWD, path.c_str(), times, 0)) !=
        0) {
      error = LastError();
    }
  }
  if (error) {
    fuse_reply_err(req, error);
  } else {
    ReplyAttributes(req, inode);
  }
}

void MakeFolder(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  ViewInode& folder = Inode(req, parent);
  if (mkdirat(folder.path.fd, name, mode) != 0) {
    fuse_reply_err(req, LastError());
    return;
  }
  ReplyEntry(req, folder, name, Kind::folder);
}

void RemoveFile(fuse_req_t req, fuse_ino_t parent, const char* name) {
  ViewInode& folder = Inode(req, parent);
  std::string encrypted = EncryptedName(name);
  // Only a file the view shows: a link or anything else by that name is left alone.
  if (!ShownAsFile(folder.path.fd, encrypted)) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  fuse_reply_err(req, unlinkat(folder.path.fd, encrypted.c_str(), 0) == 0 ? 0 : LastError());
}

void RemoveFolder(fuse_req_t req, fuse_ino_t parent, const char* name) {
  fuse_reply_err(req, unlinkat(Inode(req, parent).path.fd, name, AT_REMOVEDIR) == 0 ? 0 : LastError());
}

void Rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent, const char* newName,
            unsigned flags) {
  int from = Inode(req, parent).path.fd;
  int to = Inode(req, newParent).path.fd;
  std::string source = VaultNameOf(from, name);
  if (source.empty()) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  const bool file = source != std::string_view(name);
  std::string target = (flags & RENAME_EXCHANGE) ? VaultNameOf(to, newName)
                       : file                    ? EncryptedName(newName)
                                                 : std::string(newName);
  if (target.empty()) {
    fuse_reply_err(req, (flags & RENAME_EXCHANGE) ? ENOENT : ENAMETOOLONG);
    return;
  }
  // A file and a folder swapped would each keep the other's kind of name: the file would
  // lose its suffix and vanish from the view.
  if ((flags & RENAME_EXCHANGE) && file != (target != std::string_view(newName))) {
    fuse_reply_err(req, EINVAL);
    return;
  }
  fuse_reply_err(req, renameat2(from, source.c_str(), to, target.c_str(), flags) == 0 ? 0 : LastError());
}

void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* file) {
  ViewInode& inode = Inode(req, ino);
  if (inode.folder) {
    fuse_reply_err(req, EISDIR);
    return;
  }
  // Cutting to zero needs no encrypted zeros; the lock keeps it from meeting a write.
  std::unique_lock hold(inode.writing, std::defer_lock);
  if (file->flags & O_TRUNC) hold.lock();
  int fd = open(DescriptorPath(inode).c_str(), VaultOpenFlags(file->flags));
  if (fd < 0) {
    fuse_reply_err(req, LastError());
    return;
  }
  file->fh = static_cast<uint64_t>(fd);
  ChooseCaching(file);
  if (fuse_reply_open(req, file) != 0) close(fd);
}

void Create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* file) {
  ViewInode& folder = Inode(req, parent);
  std::string encrypted = EncryptedName(name);
  if (encrypted.empty()) {
    fuse_reply_err(req, ENAMETOOLONG);
    return;
  }
  // The kernel looked the name up and found nothing: whatever holds the vault's name
  // (a link, a FIFO) is not ours to open or replace.
  FileHandle made(openat(folder.path.fd, encrypted.c_str(),
                         VaultOpenFlags(file->flags) | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
  if (made.fd < 0) {
    fuse_reply_err(req, LastError());
    return;
  }
  fuse_entry_param entry;
  if (int error = FindEntry(req, folder, name, Kind::file, entry); error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  file->fh = static_cast<uint64_t>(made.fd);
  ChooseCaching(file);
  if (fuse_reply_create(req, &entry, file) == 0) made.fd = -1;  // the release closes it
}

void Read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* file) {
  void* buffer = ThreadBuffer(size);
  ssize_t got =
      ReadPlain(View(req).key, static_cast<int>(file->fh), buffer, size, static_cast<uint64_t>(offset));
  if (got < 0) {
    fuse_reply_err(req, static_cast<int>(-got));
  } else {
    fuse_reply_buf(req, static_cast<const char*>(buffer), static_cast<size_t>(got));
  }
}

void WriteBuffers(fuse_req_t req, fuse_ino_t ino, fuse_bufvec* buffers, off_t offset, fuse_file_info* file) {
  size_t size = fuse_buf_size(buffers);
  void* data = nullptr;
  const fuse_buf& first = buffers->buf[0];
  if (buffers->count == 1 && buffers->idx == 0 && buffers->off == 0 && !(first.flags & FUSE_BUF_IS_FD)) {
    data = first.mem;  // the request's own buffer: encrypted where it lies
  } else {
    data = ThreadBuffer(size);
    fuse_bufvec copy = FUSE_BUFVEC_INIT(size);
    copy.buf[0].mem = data;
    ssize_t copied = fuse_buf_copy(&copy, buffers, static_cast<fuse_buf_copy_flags>(0));
    if (copied < 0) {
      fuse_reply_err(req, static_cast<int>(-copied));
      return;
    }
    size = static_cast<size_t>(copied);
  }
  ViewInode& inode = Inode(req, ino);
  const qf_key* key = View(req).key;
  qf_transform(key, QF_ENCRYPT, static_cast<uint64_t>(offset), data, size);  // no other writer waits on this
  ssize_t wrote;
  {
    std::lock_guard hold(inode.writing);
    wrote = WriteEncrypted(key, static_cast<int>(file->fh), data, size, static_cast<uint64_t>(offset));
  }
  if (wrote < 0) {
    fuse_reply_err(req, static_cast<int>(-wrote));
  } else {
    fuse_reply_write(req, static_cast<size_t>(wrote));
  }
}

void Flush(fuse_req_t req, fuse_ino_t, fuse_file_info* file) {
  // Every write is in the vault's file already; a closed duplicate reports what the
  // filesystem below keeps for close (NFS, a quota).
  int duplicate = dup(static_cast<int>(file->fh));
  fuse_reply_err(req, duplicate >= 0 && close(duplicate) == 0 ? 0 : LastError());
}

void Release(fuse_req_t req, fuse_ino_t, fuse_file_info* file) {
  close(static_cast<int>(file->fh));
  fuse_reply_err(req, 0);
}

void Sync(fuse_req_t req, fuse_ino_t, int dataOnly, fuse_file_info* file) {
  int fd = static_cast<int>(file->fh);
  fuse_reply_err(req, (dataOnly ? fdatasync(fd) : fsync(fd)) == 0 ? 0 : LastError());
}

void Allocate(fuse_req_t req, fuse_ino_t ino, int mode, off_t offset, off_t length, fuse_file_info* file) {
  ViewInode& inode = Inode(req, ino);
  int fd = static_cast<int>(file->fh);
  const qf_key* key = View(req).key;
  std::lock_guard hold(inode.writing);
  int64_t size = FileSize(fd);
  if (size < 0) {
    fuse_reply_err(req, static_cast<int>(-size));
    return;
  }
  const bool keepSize = mode & FALLOC_FL_KEEP_SIZE;
  const uint64_t end = static_cast<uint64_t>(offset) + static_cast<uint64_t>(length);
  const uint64_t zeroEnd = keepSize ? std::min<uint64_t>(end, static_cast<uint64_t>(size)) : end;
  int error = 0;
  if ((mode & ~FALLOC_FL_KEEP_SIZE) == 0) {
    // Space for the whole range first, so a full disk fails before any byte changes;
    // what it adds past the end is then given encrypted zeros.
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length) != 0 && errno != EOPNOTSUPP) {
      error = errno;
    } else if (!keepSize && end > static_cast<uint64_t>(size)) {
      error = -ZeroPlain(key, fd, static_cast<uint64_t>(size), end - static_cast<uint64_t>(size));
    }
  } else if (mode == (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE) ||
             (mode & ~FALLOC_FL_KEEP_SIZE) == FALLOC_FL_ZERO_RANGE) {
    // A plain hole reads as zeros: its bytes are encrypted zeros.
    if (zeroEnd > static_cast<uint64_t>(offset)) {
      error = -ZeroPlain(key, fd, static_cast<uint64_t>(offset), zeroEnd - static_cast<uint64_t>(offset));
    }
  } else {
    error = EOPNOTSUPP;  // moving bytes to other offsets would change their keystream
  }
  fuse_reply_err(req, error);
}

struct FolderListing {
  DIR* folder = nullptr;
  off_t offset = 0;
  dirent* pending = nullptr;  // read but not yet taken by the kernel
  ~FolderListing() {
    if (folder) closedir(folder);
  }
};

// The handle the kernel hands back is the address OpenFolder gave it.
FolderListing& Listing(fuse_file_info* file) {
  return *reinterpret_cast<FolderListing*>(file->fh);  // NOLINT(performance-no-int-to-ptr)
}

void OpenFolder(fuse_req_t req, fuse_ino_t ino, fuse_file_info* file) {
  int fd = openat(Inode(req, ino).path.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    fuse_reply_err(req, LastError());
    return;
  }
  auto listing = std::make_unique<FolderListing>();
  listing->folder = fdopendir(fd);
  if (!listing->folder) {
    close(fd);
    fuse_reply_err(req, LastError());
    return;
  }
  file->fh = reinterpret_cast<uintptr_t>(listing.get());
  if (fuse_reply_open(req, file) == 0) static_cast<void>(listing.release());  // ReleaseFolder frees it
}

// The name an entry of the vault is shown as, or "" when it is left out.
std::string ShownEntry(DIR* folder, const dirent& entry, mode_t& type) {
  std::string_view name = entry.d_name;
  unsigned char kind = entry.d_type;
  if (kind == DT_UNKNOWN) {
    struct stat st {};
    if (fstatat(dirfd(folder), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    kind = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
  }
  if (kind == DT_REG) {
    type = S_IFREG;
    return std::string(ShownName(name));
  }
  if (kind != DT_DIR) return {};
  type = S_IFDIR;
  if (name == "." || name == "..") return std::string(name);
  // A file NAME.quillforted beside a folder NAME is what the view shows as NAME.
  if (ShownAsFile(dirfd(folder), EncryptedName(name))) return {};
  return std::string(name);
}

void ReadFolder(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* file) {
  FolderListing& listing = Listing(file);
  if (offset != listing.offset) {
    seekdir(listing.folder, offset);
    listing.pending = nullptr;
    listing.offset = offset;
  }
  auto* buffer = static_cast<char*>(ThreadBuffer(size));
  size_t used = 0;
  int error = 0;
  for (;;) {
    if (!listing.pending) {
      errno = 0;
      listing.pending = readdir(listing.folder);
      if (!listing.pending) {
        error = errno;
        break;
      }
    }
    const dirent& entry = *listing.pending;
    mode_t type = 0;
    std::string shown = ShownEntry(listing.folder, entry, type);
    if (!shown.empty()) {
      struct stat st {};
      st.st_ino = entry.d_ino;
      st.st_mode = type;
      size_t added = fuse_add_direntry(req, buffer + used, size - used, shown.c_str(), &st, entry.d_off);
      if (added > size - used) break;  // the kernel takes it with the next request
      used += added;
    }
    listing.offset = entry.d_off;
    listing.pending = nullptr;
  }
  if (error && used == 0) {
    fuse_reply_err(req, error);
  } else {
    fuse_reply_buf(req, buffer, used);
  }
}

void ReleaseFolder(fuse_req_t req, fuse_ino_t, fuse_file_info* file) {
  delete &Listing(file);
  fuse_reply_err(req, 0);
}

void SyncFolder(fuse_req_t req, fuse_ino_t, int dataOnly, fuse_file_info* file) {
  int fd = dirfd(Listing(file).folder);
  fuse_reply_err(req, (dataOnly ? fdatasync(fd) : fsync(fd)) == 0 ? 0 : LastError());
}

void FilesystemStatus(fuse_req_t req, fuse_ino_t ino) {
  struct statvfs status {};
  if (fstatvfs(Inode(req, ino).path.fd, &status) != 0) {
    fuse_reply_err(req, LastError());
    return;
  }
  // Shown names are shorter by the suffix the vault adds.
  status.f_namemax =
      status.f_namemax > kEncryptedSuffix.size() ? status.f_namemax - kEncryptedSuffix.size() : 0;
  fuse_reply_statfs(req, &status);
}

fuse_lowlevel_ops MakeOperations() {
  fuse_lowlevel_ops ops{};
  ops.init = Init;
  ops.lookup = Lookup;
  ops.forget = Forget;
  ops.forget_multi = ForgetMulti;
  ops.getattr = GetAttributes;
  ops.setattr = SetAttributes;
  ops.mkdir = MakeFolder;
  ops.unlink = RemoveFile;
  ops.rmdir = RemoveFolder;
  ops.rename = Rename;
  ops.open = Open;
  ops.create = Create;
  ops.read = Read;
  ops.write_buf = WriteBuffers;
  ops.flush = Flush;
  ops.release = Release;
  ops.fsync = Sync;
  ops.fallocate = Allocate;
  ops.opendir = OpenFolder;
  ops.readdir = ReadFolder;
  ops.releasedir = ReleaseFolder;
  ops.fsyncdir = SyncFolder;
  ops.statfs = FilesystemStatus;
  return ops;
}

}  // namespace

const fuse_lowlevel_ops& VaultOperations() {
  static const fuse_lowlevel_ops operations = MakeOperations();
  return operations;
}
