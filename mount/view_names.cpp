// SPDX-License-Identifier: Apache-2.0
#include "mount/view_names.h"

#include <climits>

std::string EncryptedName(std::string_view name) {
  // NAME_MAX bounds one path component, so a name leaving no room for the suffix gets "", which
  // callers take as too long.
  if (name.size() + kEncryptedSuffix.size() > NAME_MAX) return {};
  std::string encrypted(name);
  encrypted += kEncryptedSuffix;
  return encrypted;
}

std::string_view ShownName(std::string_view encryptedName) {
  // A bare ".quillforted" would show as an empty name, so it is left out like any name without the
  // suffix.
  if (encryptedName.size() <= kEncryptedSuffix.size() || !encryptedName.ends_with(kEncryptedSuffix))
    return {};
  std::string_view shown = encryptedName.substr(0, encryptedName.size() - kEncryptedSuffix.size());
  // "..quillforted" would show as the folder's own entries.
  if (shown == "." || shown == "..") return {};
  return shown;
}
