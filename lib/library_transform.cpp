// SPDX-License-Identifier: Apache-2.0
#include "cipher/cipher.h"
#include "lib/library_key.h"

// The kernel straight on the caller's bytes: no copy of the cipher, no allocation, and
// nothing written that another thread could share.
void qf_transform(const qf_key* key, int direction, uint64_t offset, void* data, size_t length) {
  if (length == 0) return;
  auto* bytes = static_cast<uint8_t*>(data);
  const CipherKey& schedule = *key->keyed.key;
  if (direction == QF_DECRYPT) {
    DecryptAt(schedule, offset, bytes, bytes, length);
  } else {
    EncryptAt(schedule, offset, bytes, bytes, length);
  }
}
