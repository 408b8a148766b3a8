// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <cstddef>

// Raises the soft limit on open files to the hard limit, as far as the process may:
// a run holds a file or two per file in work and one folder per level of a tree.
void RaiseOpenFileLimit();

// How many threads may work on files at once, at most `wanted`, so that their sources
// and outputs stay well within the limit on open files (at least one).
unsigned WorkersWithin(unsigned wanted);
