// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <string>

#include "console/conversation.h"

// Asks "replace TARGET? [y/N] " and reads one line: true for "y" or "yes" in any case,
// false for anything else or the end of input.
bool AskToReplace(const std::string& target, Conversation& conversation);
