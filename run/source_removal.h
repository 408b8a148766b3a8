// SPDX-License-Identifier: Apache-2.0
#pragma once
#include "engine/output_commit.h"
#include "plan/job.h"

// Removes the source of a job whose output is complete and durable, and syncs the
// source's folder, so that after a power cut the file exists as its source or as its
// output, never as neither. The name is removed through its folder's descriptor (a
// walked file's reached below its tree, no link followed) only while it still leads
// to the very file that was read, and while the output's name (`output`, where there
// is one) still leads to the output written. A source with other hard links is kept
// (their data would stay anyway, and nothing tells which name the user meant), and so
// is a source named through a symbolic link. A descriptor path (/dev/stdin) is no file
// to remove.
Removal RemoveSource(const Job& job, const OutputFile* output, Cause& cause);
