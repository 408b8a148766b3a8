// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <functional>
#include <string>

#include "lib/quillfort.h"

struct ServeSetup {
  int vaultFd = -1;             // the vault's top folder, opened
  const qf_key* key = nullptr;  // the vault's key, checked against its password
  std::string mountPoint;       // absolute
  bool readOnly = false;
  std::function<void()> onReady;  // once the kernel has opened the connection
};

// Mounts the view of the vault through FUSE, for the user who runs it only, and serves
// it with a pool of threads until it is unmounted (fusermount3 -u, quillfort unmount) or
// SIGINT, SIGTERM or SIGHUP ends it, which unmounts it. Returns the exit status: 0 once
// unmounted cleanly, 1 when it could not be mounted or serving failed (said on
// standard error).
int ServeVault(const ServeSetup& setup);
