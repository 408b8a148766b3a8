// SPDX-License-Identifier: Apache-2.0
#pragma once
// The C names are all the shared library shows: everything else is built with hidden
// visibility, and these declarations, seen first, make the definitions visible. Every
// file of the library reaches the public header through this one.
#pragma GCC visibility push(default)
#include "lib/quillfort.h"
#pragma GCC visibility pop
