// SPDX-License-Identifier: Apache-2.0
#include "reference_cipher.h"

namespace {

// One linear congruential step on the full 64 bits; both table generation and the keystream
// advance with it, and callers read bits from 16 upward.
uint64_t Step(uint64_t state) { return state * 1103515245u + 12345u; }

uint64_t ReferenceHash(const uint8_t* p, uint64_t n) {
  uint8_t w[8] = {};
  for (uint64_t i = 0; i < n && i < 8; ++i) {
    // Byte i is added into w[0] through w[7-i], so w[k] sums the first 8-k bytes; for bytes 1 and
    // 2, w[7] is 1 and w[0] to w[6] are 3.
    for (uint64_t k = 0; k <= 7 - i; ++k) w[k] = uint8_t(w[k] + p[i]);
  }
  uint64_t word = 0;
  // Packs w little-endian: w[0] becomes the lowest byte of word.
  for (int k = 7; k >= 0; --k) word = (word << 8) | w[k];
  uint64_t h = word + 0xFC3A9424D853F1CBull;
  uint64_t s = word;
  for (uint64_t i = 8; i < n; ++i) {
    // Only bytes past the eighth reach this loop, each scaling the running value after a shift by
    // 6.
    s = (s >> 6) * p[i];
    h += s;
  }
  return h;
}

bool ReferenceGenerateTables(ReferenceCipher& c) {
  // streamState is not reset between attempts, so each rejected attempt draws a new permutation
  // from where the last one stopped.
  c.streamState = c.seed & 0xFFFFFFFFu;
  uint8_t* forward = c.forwardTables.data();
  uint8_t* inverse = c.inverseTables.data();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    bool taken[256] = {};
    for (int i = 0; i < 256; ++i) {
      c.streamState = Step(c.streamState);
      int j = int((c.streamState >> 16) % 256);
      while (taken[j]) j = (j + 1) % 256;
      forward[j] = uint8_t(i);
      inverse[i] = uint8_t(j);
      taken[j] = true;
    }
    int count = 0;
    for (int v = 0; v < 256; ++v) {
      int x = v;
      for (int r = 1; r <= 255; ++r) {
        x = forward[x];
        // A cycle of length L adds L times floor(255/L), which is at least 128 for any L below
        // 256, so count stays under 6 only when P is one cycle through all 256 values.
        if (x == v) ++count;
      }
    }
    for (int v = 0; v < 256; ++v) {
      int x = v;
      for (int r = 1; r <= 254; ++r) {
        x = forward[x];  // row 0 is P, so after r lookups x = P^r(v)
        forward[r * 256 + v] = uint8_t(x);
        // Inverse row r undoes forward row r, which is what decryption in ReferenceTransform looks
        // up.
        inverse[r * 256 + x] = uint8_t(v);
      }
    }
    if (count < 6) return true;
  }
  return false;
}

}  // namespace

bool ReferenceSetPassword(ReferenceCipher& c, std::string_view password) {
  const auto* p = reinterpret_cast<const uint8_t*>(password.data());
  // Adds to the existing seed, so setting the same password twice gives a different seed.
  c.seed += ReferenceHash(p, password.size());
  c.keyIndices.clear();
  // For example, byte 20 at index 3 gives (20 + 3) % 16 = 7.
  for (size_t i = 0; i < password.size(); ++i) c.keyIndices.push_back(uint8_t((p[i] + i) % 16));
  if (!ReferenceGenerateTables(c)) return false;
  // Table generation consumed streamState, so it is brought back to the low 32 bits of the seed.
  c.streamState = c.seed % (uint64_t(1) << 32);
  c.streamPosition = 0;
  c.keyCursor = 0;
  return true;
}

void ReferenceSeek(ReferenceCipher& c, uint64_t offset) {
  c.streamState = c.seed % (uint64_t(1) << 32);
  // The keystream restarts every 8192 bytes, matching the wrap in ReferenceTransform.
  c.streamPosition = offset % 8192;
  for (uint64_t i = 0; i < c.streamPosition / 8; ++i) {
    // Takes streamPosition / 8 wide steps, then single Steps; offset 8203 gives position 11, one
    // wide step and three Steps.
    c.streamState = c.streamState * 0xE22DDC89CFDDDF21ull + 0xA4A80BE4CD1DCF18ull;
  }
  for (uint64_t i = 0; i < c.streamPosition % 8; ++i) c.streamState = Step(c.streamState);
  // Uses the unwrapped offset, since the key cycle is independent of the 8192-byte keystream
  // period.
  c.keyCursor = uint32_t(offset % c.keyIndices.size());
}

void ReferenceTransform(ReferenceCipher& c, bool decrypt, uint8_t* data, uint64_t count) {
  const uint8_t* tables = decrypt ? c.inverseTables.data() : c.forwardTables.data();
  for (uint64_t i = 0; i < count; ++i) {
    c.streamState = Step(c.streamState);
    uint32_t t = uint32_t(c.keyIndices[c.keyCursor] + uint32_t(c.streamState >> 16));
    // Modulo 255 picks one of the 255 rows, 0 through 254.
    uint32_t row = t % 255;
    data[i] = tables[row * 256 + data[i]];
    if (++c.keyCursor == c.keyIndices.size()) c.keyCursor = 0;
    if (++c.streamPosition == 8192) {
      c.streamPosition = 0;
      c.streamState = c.seed % (uint64_t(1) << 32);
    }
  }
}
