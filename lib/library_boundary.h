// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <cerrno>
#include <cstdint>
#include <new>

#include "engine/cause.h"
#include "lib/exported.h"

// What a call into the library came to, kept apart from errno until every file and
// buffer of the call is released (closing may change errno).
struct Outcome {
  int status = QF_OK;
  int error = 0;  // the system's error behind a failure, 0 where there was none
  uint64_t bytes = 0;
};

inline Outcome Failed(int status, const Cause& cause, uint64_t bytes = 0) {
  return {status, cause.error, bytes};
}

// Runs the body of a C function: no C++ exception crosses into C. The standard
// library throws nothing here but for want of memory or threads.
template <typename Body>
Outcome Guarded(Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return {QF_E_NO_MEMORY, ENOMEM, 0};
  }
}

// Hands an outcome to the caller: the status, the byte count, and errno on failure.
inline int Finish(const Outcome& outcome, uint64_t* bytes) {
  if (bytes != nullptr) *bytes = outcome.bytes;
  if (outcome.status != QF_OK) errno = outcome.error;
  return outcome.status;
}
