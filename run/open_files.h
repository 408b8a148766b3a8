#pragma once
#include <cstddef>

// Raises the soft limit on open files to the hard limit, as far as the process may:
// a run holds a file or two per file in work and one folder per level of a tree.
void RaiseOpenFileLimit();

// How many opened files may wait for a worker at once, at most `wanted`, so that they
// and the workers' outputs stay well within the limit on open files (at least one).
size_t FilesInLineWithin(size_t wanted);
