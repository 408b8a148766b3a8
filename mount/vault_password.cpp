// SPDX-License-Identifier: Apache-2.0
#include "mount/vault_password.h"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "engine/cause.h"
#include "engine/file_io.h"

namespace {

// Only strings made by crypto_pwhash_str's Argon2id are accepted.
constexpr std::string_view kHashPrefix = "$argon2id$";

VaultPasswordCheck Outcome(VaultPassword outcome, int error = 0) { return {outcome, ErrorCause(error)}; }

VaultPasswordCheck Verify(int fd, std::string_view password) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return Outcome(VaultPassword::unreadable, errno);
  // A hash string is far below 4096 bytes; a larger or non-regular file is damaged without being
  // read.
  if (!S_ISREG(st.st_mode) || st.st_size > 4096) return Outcome(VaultPassword::damaged);
  std::string text(static_cast<size_t>(st.st_size), '\0');
  ssize_t got = ReadFull(fd, text.data(), text.size());
  if (got < 0) return Outcome(VaultPassword::unreadable, errno);
  // Fewer bytes than fstat gave, if the file shrank meanwhile.
  text.resize(static_cast<size_t>(got));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // crypto_pwhash_STRBYTES counts the ending NUL, so the text must be shorter; an inner NUL would
  // let c_str stop before the text that was checked.
  if (!text.starts_with(kHashPrefix) || text.size() >= crypto_pwhash_STRBYTES ||
      text.find('\0') != std::string::npos) {
    return Outcome(VaultPassword::damaged);
  }
  // Any nonzero result counts as wrong, including a hash that is malformed after its prefix.
  bool same = crypto_pwhash_str_verify(text.c_str(), password.data(), password.size()) == 0;
  return Outcome(same ? VaultPassword::matches : VaultPassword::wrong);
}

// The hash written under a temporary name and renamed to the vault file's, never
// over one that another mount wrote meanwhile.
VaultPasswordCheck Remember(int vaultFd, std::string_view password) {
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    // Any failure here is reported as ENOMEM.
    return Outcome(VaultPassword::notWritten, ENOMEM);
  }
  std::string text = std::string(hash) + "\n";
  unsigned char random[6];
  randombytes_buf(random, sizeof random);
  char suffix[2 * sizeof random + 1];
  sodium_bin2hex(suffix, sizeof suffix, random, sizeof random);
  // Twelve hex digits from six random bytes keep concurrent mounts off one temporary name, and
  // O_EXCL refuses one that exists.
  const std::string temporary = std::string(kVaultFileName) + "." + suffix;
  FileHandle file(
      openat(vaultFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.fd < 0) return Outcome(VaultPassword::notWritten, errno);
  int error = 0;
  // 0600 whatever the umask: the hash is for the owner's eyes only.
  if (fchmod(file.fd, 0600) != 0 || !WriteFull(file.fd, text.data(), text.size()) || fsync(file.fd) != 0 ||
      !file.Close()) {
    error = LastError();
  } else if (renameat2(vaultFd, temporary.c_str(), vaultFd, kVaultFileName, RENAME_NOREPLACE) != 0) {
    error = errno;
    if (error == EINVAL) {
      // Filesystems without RENAME_NOREPLACE: a hard link refuses an existing name too;
      // without hard links either (exFAT), a plain rename.
      if (linkat(vaultFd, temporary.c_str(), vaultFd, kVaultFileName, 0) == 0) {
        // The link holds the contents, so the temporary name is dropped.
        unlinkat(vaultFd, temporary.c_str(), 0);
        error = 0;
      } else {
        error = errno == EEXIST                                                      ? EEXIST
                : renameat(vaultFd, temporary.c_str(), vaultFd, kVaultFileName) == 0 ? 0
                                                                                     : errno;
      }
    }
    if (error == EEXIST) {
      unlinkat(vaultFd, temporary.c_str(), 0);
      // Another mount's file won: the password is checked against it with remember false, so a
      // file that vanished again ends in notWritten rather than another write.
      return CheckVaultPassword(vaultFd, password, false);
    }
  }
  if (error != 0) {
    // No temporary is left behind on any failure.
    unlinkat(vaultFd, temporary.c_str(), 0);
    return Outcome(VaultPassword::notWritten, error);
  }
  // Syncing the folder makes the new name durable; EINVAL and EBADF, from folders that cannot be
  // synced, still give remembered.
  if (fsync(vaultFd) != 0 && errno != EINVAL && errno != EBADF)
    return Outcome(VaultPassword::notWritten, errno);
  return Outcome(VaultPassword::remembered);
}

}  // namespace

VaultPasswordCheck CheckVaultPassword(int vaultFd, std::string_view password, bool remember) {
  // sodium_init must run before the hashing calls; a failure is reported as unreadable with
  // ENOSYS.
  if (sodium_init() < 0) return Outcome(VaultPassword::unreadable, ENOSYS);
  FileHandle file(openat(vaultFd, kVaultFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.fd >= 0) return Verify(file.fd, password);
  if (errno != ENOENT)
    return Outcome(errno == ELOOP ? VaultPassword::damaged : VaultPassword::unreadable, errno);
  if (!remember) return Outcome(VaultPassword::notWritten, ENOENT);
  return Remember(vaultFd, password);
}
