// SPDX-License-Identifier: Apache-2.0
#pragma once

// Keeps the mount's secrets out of other hands: no core dump and no ptrace by other
// processes of the user (which also makes /proc/PID/mem unreadable to them).
void MakeProcessUndumpable();

// Locks the process's memory against swapping: all of it, as it is touched, where the
// memory lock limit allows (root, or `ulimit -l unlimited`); under a smaller limit
// what is mapped now, or at least the main thread's heap, where the key was made.
// False with errno when not even that is allowed.
bool LockProcessMemory();
