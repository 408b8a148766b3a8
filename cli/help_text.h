// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <string>
#include <string_view>

#include "cli/run_options.h"

// The answer to -h and --help: every word of the command line, the exit statuses and
// examples.
const std::string& HelpText();
// The answer to --version: one line.
extern const char* const kVersionText;
// The synopsis of a command line, without "Usage: ": "quillfort mount VAULT ...".
std::string_view CommandUsage(Command command);
