// SPDX-License-Identifier: Apache-2.0
#pragma once
#include "cipher/cipher.h"
#include "lib/exported.h"

// The key behind the C name: a cipher keyed at offset 0, which every call copies or
// only reads, so that threads can share it.
struct qf_key {
  Cipher keyed;
};
