// SPDX-License-Identifier: Apache-2.0
#include "cipher/cipher.h"

#include "cipher/kernel.h"

// Assigning the new key releases this cipher's share of any previous one, and the cursor is reset
// even when the password is refused, leaving a null key.
bool SetPassword(Cipher& cipher, std::string_view password) {
  cipher.key = MakeCipherKey(password);
  cipher.streamPosition = 0;
  cipher.keyCursor = 0;
  return cipher.key != nullptr;
}

// Each counter wraps at its own period: with a 5-byte password and offset 12, keyCursor is 12 % 5
// = 2. keyIndices is never empty for a key MakeCipherKey returns.
KernelCursor CursorAt(const CipherKey& key, uint64_t offset) {
  return {uint32_t(offset % kStreamPeriod), uint32_t(offset % key.keyIndices.size())};
}

// Dereferences the key, so it needs a successful SetPassword first.
void Seek(Cipher& cipher, uint64_t offset) {
  KernelCursor cursor = CursorAt(*cipher.key, offset);
  cipher.streamPosition = cursor.streamPosition;
  cipher.keyCursor = cursor.keyCursor;
}

namespace {

// The kernel advances a local copy of the cursor, which is written back so the next call continues
// the same keystream.
void Run(Cipher& cipher, KernelFunction kernel, const uint8_t* input, uint8_t* output, uint64_t count) {
  KernelCursor cursor{cipher.streamPosition, cipher.keyCursor};
  kernel(*cipher.key, cursor, input, output, count);
  cipher.streamPosition = cursor.streamPosition;
  cipher.keyCursor = cursor.keyCursor;
}

}  // namespace

void Encrypt(Cipher& cipher, const uint8_t* input, uint8_t* output, uint64_t count) {
  Run(cipher, ActiveKernel().encrypt, input, output, count);
}

void Decrypt(Cipher& cipher, const uint8_t* input, uint8_t* output, uint64_t count) {
  Run(cipher, ActiveKernel().decrypt, input, output, count);
}

// The cursor is local and the key is only read, so concurrent calls never disturb each other.
void EncryptAt(const CipherKey& key, uint64_t offset, const uint8_t* input, uint8_t* output, uint64_t count) {
  KernelCursor cursor = CursorAt(key, offset);
  ActiveKernel().encrypt(key, cursor, input, output, count);
}

void DecryptAt(const CipherKey& key, uint64_t offset, const uint8_t* input, uint8_t* output, uint64_t count) {
  KernelCursor cursor = CursorAt(key, offset);
  ActiveKernel().decrypt(key, cursor, input, output, count);
}

void EncryptWith(const Kernel& kernel, Cipher& cipher, const uint8_t* input, uint8_t* output,
                 uint64_t count) {
  Run(cipher, kernel.encrypt, input, output, count);
}

void DecryptWith(const Kernel& kernel, Cipher& cipher, const uint8_t* input, uint8_t* output,
                 uint64_t count) {
  Run(cipher, kernel.decrypt, input, output, count);
}
