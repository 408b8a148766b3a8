// SPDX-License-Identifier: Apache-2.0
#include "mount/mount_vault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "cipher/secret_text.h"
#include "console/messages.h"
#include "engine/file_io.h"
#include "mount/background_server.h"
#include "mount/key_memory.h"
#include "mount/mount_messages.h"
#include "mount/serve_vault.h"
#include "mount/vault_password.h"
#include "password/obtain_password.h"

namespace {

constexpr int kFailure = 1;

struct KeyHandle {
  qf_key* key = nullptr;
  ~KeyHandle() { qf_key_free(key); }  // wipes it
};

// The mount point as an absolute path (the server leaves the current folder), or "".
std::string MountPointPath(const std::string& given) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(given.c_str(), nullptr), &std::free);
  struct stat st {};
  if (!resolved || stat(resolved.get(), &st) != 0) {
    SayCause(given, SystemCause());
    return {};
  }
  if (!S_ISDIR(st.st_mode)) {
    SayCause(given, ErrorCause(ENOTDIR));
    return {};
  }
  return resolved.get();
}

// False after saying why the vault cannot be mounted with this password.
bool PasswordFitsVault(int vaultFd, const RunOptions& options) {
  VaultPasswordCheck check = CheckVaultPassword(vaultFd, options.password, true);
  switch (check.outcome) {
    case VaultPassword::matches:
      return true;
    case VaultPassword::remembered:
      SayVaultRemembersPassword(options.vault);
      return true;
    case VaultPassword::wrong:
      SayWrongVaultPassword(options.vault);
      return false;
    case VaultPassword::damaged:
      SayVaultFileDamaged(options.vault);
      return false;
    case VaultPassword::unreadable:
      SayCause(std::string(options.vault) + "/" + kVaultFileName, check.cause);
      return false;
    case VaultPassword::notWritten:
      SayVaultFileNotWritten(options.vault, check.cause);
      // Read-only media can still be looked at: nothing can be written with another key.
      return options.readOnly;
  }
  return false;
}

}  // namespace

int MountVault(RunOptions& options, Conversation* conversation) {
  MakeProcessUndumpable();
  FileHandle vault(open(options.vault.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (vault.fd < 0) {
    SayCause(options.vault, SystemCause());
    return kFailure;
  }
  std::string mountPoint = MountPointPath(options.mountPoint);
  if (mountPoint.empty()) return kFailure;
  if (!ObtainPassword(options, conversation)) return kFailure;
  KeyHandle key;
  int made = qf_key_new(options.password.data(), options.password.size(), &key.key);
  if (made == QF_E_PASSWORD_REFUSED) {
    SayPasswordRefused(Mode::encrypt);
    return kFailure;
  }
  if (made != QF_OK) {
    SayAbout(options.vault, qf_status_text(made));
    return kFailure;
  }
  bool fits = PasswordFitsVault(vault.fd, options);
  WipeString(options.password);
  if (!fits) return kFailure;
  std::function<void()> ready;
  if (!options.foreground) {
    int parentStatus = SplitIntoBackground(ready);
    if (parentStatus >= 0) return parentStatus;  // the key goes with this process's KeyHandle
  }
  if (!LockProcessMemory()) SayMemoryNotLocked(SystemCause());
  // The kernel has applied the caller's umask to every mode it sends.
  umask(0);
  return ServeVault({vault.fd, key.key, mountPoint, options.readOnly, ready});
}
