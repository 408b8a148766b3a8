// SPDX-License-Identifier: Apache-2.0
#include "lib/library_key.h"

#include <cstring>
#include <memory>
#include <string_view>

#include "lib/library_boundary.h"

namespace {

// The key schedule counts password positions in 32 bits.
constexpr size_t kLongestPassword = size_t(1) << 31;

}  // namespace

int qf_key_new(const void* password, size_t length, qf_key** key) {
  if (key == nullptr) return QF_E_ARGUMENT;
  *key = nullptr;
  if (password == nullptr && length > 0) return QF_E_ARGUMENT;
  if (length == 0 || length > kLongestPassword || std::memchr(password, 0, length) != nullptr) {
    return QF_E_PASSWORD_INVALID;
  }
  Outcome outcome = Guarded([&] {
    auto made = std::make_unique<qf_key>();
    if (!SetPassword(made->keyed, std::string_view(static_cast<const char*>(password), length))) {
      return Outcome{QF_E_PASSWORD_REFUSED};
    }
    *key = made.release();
    return Outcome{};
  });
  return outcome.status;
}

// The key schedule wipes itself when its last user, this key, lets go.
void qf_key_free(qf_key* key) { delete key; }
