// SPDX-License-Identifier: Apache-2.0
#include "mount/mount_messages.h"

#include <string>

#include "console/console.h"
#include "console/messages.h"

void SayMountCause(std::string_view path, const Cause& cause) {
  PrintToStandardError("quillfort: " + Scrubbed(path) + ": " + CauseText(cause) + "\n");
}

void SayMountNote(std::string_view path, std::string_view what) {
  PrintToStandardError("quillfort: " + Scrubbed(path) + ": " + std::string(what) + "\n");
}

void SayWrongVaultPassword(std::string_view vault) {
  SayMountNote(vault, "this is not the password of this vault");
}

void SayVaultRemembersPassword(std::string_view vault) {
  SayMountNote(vault,
               "a new vault: .quillfort-vault now remembers this password, and later mounts must give it");
}

void SayVaultFileDamaged(std::string_view vault) {
  SayMountNote(vault, ".quillfort-vault holds no password hash (damaged?): not mounted");
}

void SayVaultFileNotWritten(std::string_view vault, const Cause& cause) {
  SayMountNote(vault, ".quillfort-vault could not be written: " + CauseText(cause));
}

void SayMemoryNotLocked(const Cause& cause) {
  PrintToStandardError(
      "quillfort: the key could not be locked in memory, so it may be swapped to the disk: " +
      CauseText(cause) + " (ulimit -l)\n");
}
