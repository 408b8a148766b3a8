// SPDX-License-Identifier: Apache-2.0
#include "cipher/secret_text.h"

#include "cipher/cipher_key.h"

void WipeString(std::string& text) {
  // Capacity, not size: bytes that a longer earlier value left past the end are cleared too.
  WipeBytes(text.data(), text.capacity());
  text.clear();
}

void ReplaceSecret(std::string& secret, std::string_view value) {
  WipeString(secret);
  secret.assign(value);
}
