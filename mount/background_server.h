// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <functional>

// Splits the process in two for a server that runs on in the background. The parent
// waits until the child calls `ready` (exit status 0) or ends (its exit status), and
// gets that status back. The child gets -1, in a session of its own, in /; its `ready`
// tells the parent and sends its standard streams to /dev/null from then on, so its
// messages reach the person only while the mount is being made.
int SplitIntoBackground(std::function<void()>& ready);
