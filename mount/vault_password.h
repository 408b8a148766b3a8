// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <string_view>

#include "engine/cause.h"

// The file in a vault's top folder that remembers the password it was first mounted
// with: a salted, slow hash of it (Argon2id, libsodium's crypto_pwhash_str), never
// anything the cipher made, so it tells nothing about the files' bytes.
inline constexpr const char* kVaultFileName = ".quillfort-vault";

enum class VaultPassword {
  matches,     // the file is there and the password is the one it remembers
  remembered,  // there was no file: it now remembers this password
  wrong,       // another password
  damaged,     // the file holds no password hash
  unreadable,  // the file could not be read (cause)
  notWritten,  // there was no file, and it could not be written (cause)
};

struct VaultPasswordCheck {
  VaultPassword outcome = VaultPassword::unreadable;
  Cause cause{};
};

// Checks `password` against the file in the opened folder `vaultFd`. A missing file is
// written (a temporary of mode 0600 renamed into place, on the disk before this
// returns) when `remember`; otherwise that is notWritten with ENOENT.
VaultPasswordCheck CheckVaultPassword(int vaultFd, std::string_view password, bool remember);
