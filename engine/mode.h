// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <cstdint>

// The direction of a run; encrypting is the default.
enum class Mode : uint8_t { encrypt, decrypt };
