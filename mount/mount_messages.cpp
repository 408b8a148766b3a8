// SPDX-License-Identifier: Apache-2.0
#include "mount/mount_messages.h"

#include <string>

#include "console/console.h"
#include "console/messages.h"

// Said when the vault file's hash does not match; PasswordFitsVault then stops the mount.
void SayWrongVaultPassword(std::string_view vault) {
  SayAbout(vault, "this is not the password of this vault");
}

void SayVaultRemembersPassword(std::string_view vault) {
  SayAbout(vault, "a new vault: .quillfort-vault now remembers this password, and later mounts must give it");
}

void SayVaultFileDamaged(std::string_view vault) {
  SayAbout(vault, ".quillfort-vault holds no password hash (damaged?): not mounted");
}

// The cause's text follows the message; on a read-only mount the mount still goes on after this.
void SayVaultFileNotWritten(std::string_view vault, const Cause& cause) {
  SayAbout(vault, ".quillfort-vault could not be written: " + CauseText(cause));
}

// Carries no vault name, unlike the others; MountVault goes on serving after it.
void SayMemoryNotLocked(const Cause& cause) {
  PrintToStandardError(
      "quillfort: the key could not be locked in memory, so it may be swapped to the disk: " +
      CauseText(cause) + " (ulimit -l)\n");
}
