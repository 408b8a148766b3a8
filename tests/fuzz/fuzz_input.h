// SPDX-License-Identifier: Apache-2.0
// What every fuzzer here shares: a property that must hold, and the input taken apart
// field by field.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Ends the run loudly, so libFuzzer keeps the input that broke the property.
inline void Check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "does not hold: %s\n", what);
    std::abort();
  }
}

struct Reader {
  const uint8_t* data;
  size_t size;
  // The next `count` bytes, or false (and nothing taken) when fewer are left.
  bool Take(void* out, size_t count) {
    if (size < count) return false;
    std::memcpy(out, data, count);
    data += count;
    size -= count;
    return true;
  }
};
