// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <string>
#include <string_view>

#include "cli/run_options.h"

// The word of `command`'s command line (a command word too, for the first word) that
// a mistyped word was most likely meant to be: the same in another case, or one edit
// away (a letter added, dropped, changed, or two neighbours swapped) from exactly one
// of them. Empty when there is no such word.
std::string SuggestWord(std::string_view word, Command command, bool firstWord);
