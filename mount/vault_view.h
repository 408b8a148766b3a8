// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <functional>

#include "lib/quillfort.h"
#include "mount/view_inodes.h"

struct fuse_lowlevel_ops;

// What the mount serves: the vault's files decrypted on their way out and encrypted on
// their way in, under the names of mount/view_names.h.
struct VaultView {
  const qf_key* key = nullptr;
  ViewInodes inodes;
  // Called once, when the kernel has opened the connection and requests are served.
  std::function<void()> onReady;
};

// The FUSE low-level operations over a VaultView given as the session's user data.
const fuse_lowlevel_ops& VaultOperations();
