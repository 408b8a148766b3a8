// SPDX-License-Identifier: Apache-2.0
#pragma once
#include "cli/run_options.h"
#include "console/conversation.h"

// quillfort mount VAULT MOUNTPOINT: checks both folders, gets the password as for
// encrypting (from `conversation` when it is asked), checks it against the vault's
// .quillfort-vault (writing that file at a vault's first mount), and serves the view:
// in the foreground with -f, else from a background process once the mount is ready.
// Returns the exit status.
int MountVault(RunOptions& options, Conversation* conversation);
