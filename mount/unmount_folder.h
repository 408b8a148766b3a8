// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <string>

// quillfort unmount MOUNTPOINT: unmounts it with fusermount3, a stale mount whose server
// was killed too. Returns the exit status.
int UnmountFolder(const std::string& mountPoint);
