// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <string>

#include "cipher/cipher.h"
#include "engine/beneath.h"
#include "engine/mode.h"
#include "engine/source_file.h"

// The file at `target` already holds exactly what transforming `source` would write
// (the output of an earlier run that stopped before it removed its source). It is put
// on the disk, file and folder, before this says yes.
bool TargetHoldsTransformOf(Mode mode, const Cipher& keyed, const SourceFile& source, const PathAt& target);
