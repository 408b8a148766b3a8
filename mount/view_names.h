// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <string>
#include <string_view>

// How the view names what the vault holds: every NAME.quillforted file as NAME, every
// folder as itself; nothing else is shown.
inline constexpr std::string_view kEncryptedSuffix = ".quillforted";

// The vault's name of the file shown as `name`, or "" when that name would be too long.
std::string EncryptedName(std::string_view name);

// The name a regular file of the vault is shown as, or "" when it is left out.
std::string_view ShownName(std::string_view encryptedName);
