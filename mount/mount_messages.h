// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <string_view>

#include "engine/cause.h"

// What mount and unmount tell people, all on standard error: standard output keeps
// the words of the transforms alone.

void SayWrongVaultPassword(std::string_view vault);
void SayVaultRemembersPassword(std::string_view vault);
void SayVaultFileDamaged(std::string_view vault);
void SayVaultFileNotWritten(std::string_view vault, const Cause& cause);
void SayMemoryNotLocked(const Cause& cause);
