#pragma once
#include "plan/job.h"

// Removes the source of a job whose output is complete and durable, and syncs the
// source's folder, so that after a power cut the file exists as its source or as its
// output, never as neither. A source with other hard links is kept (their data would
// stay anyway, and nothing tells which name the user meant), and so is a name that no
// longer leads to the file that was read. A descriptor path (/dev/stdin) is no file
// to remove.
Removal RemoveSource(const Job& job, Cause& cause);
