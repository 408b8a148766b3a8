// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cipher/cipher.h"
#include "cipher/keystream.h"
#include "reference_cipher.h"
#include "run_program.h"

namespace {

const uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::vector<uint8_t> Data(const std::string& s) { return {s.begin(), s.end()}; }

// Passwords of every kind: short, long, high bytes, one byte, and one whose key
// schedule meets the rare wrap of the row number at 2^32.
const std::vector<std::string> kPasswords = {
    "abc",
    "x",
    "secret",
    "correct horse battery staple",
    std::string("\x80\xff\x01\x7f", 4),
    std::string(300, 'q'),
    "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz!",
    "wrap17679",
    "wrap195473",
};

TEST(Cipher, WrapPasswordsReachTheWrap) {
  // Row numbers are (key index + bits 16..47 of the state) mod 2^32: these two
  // passwords are among the few whose sum wraps inside the offsets tested below.
  for (auto [password, offset] : {std::pair{"wrap17679", 2626}, std::pair{"wrap195473", 9005}}) {
    auto key = MakeCipherKey(password);
    ASSERT_TRUE(key);
    size_t length = key->keyIndices.size();
    EXPECT_GE(key->keyIndices[offset % length], key->wrapFrom[offset % 8192]) << password;
  }
}

TEST(HashPassword, KnownValues) {
  EXPECT_EQ(HashPassword(Bytes("abc"), 3), 0x5DFDBA4AFE7A17F1ull);
  EXPECT_EQ(HashPassword(nullptr, 0), 0xFC3A9424D853F1CBull);
  // Bytes from 0x80 on count as 128..255: byte k of W sums p[0] .. p[7-k] mod 256.
  std::string high("\xff\x80", 2);
  uint64_t w = 0xFF7F7F7F7F7F7F7Full;
  EXPECT_EQ(HashPassword(Bytes(high), 2), w + kDigestConstant);
}

TEST(HashPassword, LongPasswordsFoldEveryByteAfterTheEighth) {
  std::string p = "abcdefghij";
  uint64_t w = HashPassword(Bytes(p), 8) - kDigestConstant;
  uint64_t s1 = (w >> 6) * uint8_t('i');
  uint64_t s2 = (s1 >> 6) * uint8_t('j');
  EXPECT_EQ(HashPassword(Bytes(p), 10), w + kDigestConstant + s1 + s2);
}

TEST(Keystream, EightStepsFromZero) {
  uint64_t state = 0;
  for (int i = 0; i < 8; ++i) state = StepStream(state);
  EXPECT_EQ(state, 0xA4A80BE4CD1DCF18ull);
}

TEST(Cipher, KeyIndicesFollowThePassword) {
  Cipher cipher;
  ASSERT_TRUE(SetPassword(cipher, "abc"));
  EXPECT_EQ(cipher.key->keyIndices, (std::vector<uint8_t>{1, 3, 5}));
  ASSERT_TRUE(SetPassword(cipher, std::string("\xf0\xff", 2)));
  EXPECT_EQ(cipher.key->keyIndices, (std::vector<uint8_t>{0, 0}));
}

// The reference draws the full 255 rows the slow way; they must have the properties
// the fast form relies on, and the fast form must reproduce every row.
TEST(Cipher, TablesAreOneCycleAndItsPowers) {
  for (const std::string& password : kPasswords) {
    SCOPED_TRACE(password);
    ReferenceCipher reference;
    ASSERT_TRUE(ReferenceSetPassword(reference, password));
    Cipher cipher;
    ASSERT_TRUE(SetPassword(cipher, password));
    const uint8_t* forward = reference.forwardTables.data();
    const uint8_t* inverse = reference.inverseTables.data();
    // Row 0 is a single cycle through all 256 values.
    int length = 1;
    for (int x = forward[0]; x != 0; x = forward[x]) ++length;
    EXPECT_EQ(length, 256);
    for (int r = 0; r < 255; ++r) {
      for (int v = 0; v < 256; ++v) {
        int shift = r == 0 ? 1 : r;
        int expected = cipher.key->cycle[(cipher.key->cycleIndex[v] + shift) & 255];
        ASSERT_EQ(forward[r * 256 + v], expected) << "row " << r;
        ASSERT_NE(forward[r * 256 + v], v) << "fixed point in row " << r;
        ASSERT_EQ(inverse[r * 256 + forward[r * 256 + v]], v) << "row " << r;
      }
    }
    EXPECT_EQ(0, memcmp(forward, forward + 256, 256));
  }
}

TEST(Cipher, SeedsEqualInTheirLowBitsGiveEqualTables) {
  CipherKey a, b;
  a.seed = 0x00000001DEADBEEFull;
  b.seed = 0xFFFFFFFFDEADBEEFull;
  ASSERT_EQ(GenerateTables(a), GenerateTables(b));
  EXPECT_EQ(a.cycle, b.cycle);
}

TEST(Cipher, RefusesWhenNoTableSetIsFoundInAThousandAttempts) {
  // Found by search: about one password in sixty is refused.
  for (std::string password : {"wrap790", "wrap880", "wrap791"}) {
    ReferenceCipher reference;
    Cipher cipher;
    bool accepted = password == "wrap791";
    EXPECT_EQ(SetPassword(cipher, password), accepted) << password;
    EXPECT_EQ(ReferenceSetPassword(reference, password), accepted) << password;
    EXPECT_EQ(cipher.key != nullptr, accepted);
  }
}

// The key schedule gives up an attempt as soon as a cycle closes early; it must accept
// and refuse exactly the passwords the whole draw does, with the same permutation.
TEST(Cipher, TablesOfManyPasswordsMatchTheReference) {
  int refused = 0;
  std::vector<std::string> passwords{"wrap790", "wrap880", "wrap791"};  // two refused
  for (int i = 0; i < 40; ++i) passwords.push_back("key" + std::to_string(i * 7919));
  for (const std::string& password : passwords) {
    ReferenceCipher reference;
    bool accepted = ReferenceSetPassword(reference, password);
    auto key = MakeCipherKey(password);
    ASSERT_EQ(key != nullptr, accepted) << password;
    if (!accepted) {
      ++refused;
      continue;
    }
    for (unsigned b = 0; b < 256; ++b) {
      uint8_t once = key->cycle[(key->cycleIndex[b] + 1) & 255];
      ASSERT_EQ(once, reference.forwardTables[256 + b]) << password << " byte " << b;
    }
  }
  EXPECT_GE(refused, 2);
}

// Every kernel must give the reference's bytes at every offset, in both directions,
// across the 8192-byte restart.
TEST(Cipher, MatchesTheReferenceAtAnyOffset) {
  const std::string plain = PatternBytes(3 * 8192 + 77);
  for (const std::string& password : kPasswords) {
    ReferenceCipher reference;
    ASSERT_TRUE(ReferenceSetPassword(reference, password));
    Cipher cipher;
    ASSERT_TRUE(SetPassword(cipher, password));
    for (bool decrypt : {false, true}) {
      std::vector<uint8_t> expected = Data(plain);
      ReferenceTransform(reference, decrypt, expected.data(), expected.size());
      ReferenceSeek(reference, 0);
      for (uint64_t offset : {0ull, 1ull, 63ull, 8191ull, 8192ull, 8200ull, 16383ull, 20000ull}) {
        for (uint64_t length : {0ull, 1ull, 64ull, 65ull, 8192ull + 13}) {
          if (offset + length > plain.size()) continue;
          SCOPED_TRACE(::testing::Message()
                       << password << " decrypt " << decrypt << " at " << offset << " for " << length);
          std::vector<uint8_t> chunk(plain.begin() + long(offset), plain.begin() + long(offset + length));
          Seek(cipher, offset);
          (decrypt ? Decrypt : Encrypt)(cipher, chunk.data(), chunk.data(), length);
          ASSERT_TRUE(std::equal(chunk.begin(), chunk.end(), expected.begin() + long(offset)));
        }
      }
    }
  }
}

TEST(Cipher, ChunkedEqualsWholeAndDecryptRestores) {
  const std::string plain = PatternBytes(100000, 7);
  Cipher cipher;
  ASSERT_TRUE(SetPassword(cipher, "chunks"));
  std::vector<uint8_t> whole = Data(plain);
  Encrypt(cipher, whole.data(), whole.data(), whole.size());
  EXPECT_NE(std::string(whole.begin(), whole.end()), plain);

  // Chunks of odd sizes, transformed last chunk first, each after a Seek.
  std::vector<uint8_t> chunked = Data(plain);
  const uint64_t chunk = 9973;
  for (uint64_t start = (chunked.size() / chunk) * chunk;; start -= chunk) {
    uint64_t length = std::min<uint64_t>(chunk, chunked.size() - start);
    Seek(cipher, start);
    Encrypt(cipher, chunked.data() + start, chunked.data() + start, length);
    if (start == 0) break;
  }
  EXPECT_EQ(chunked, whole);

  // Separate output buffer, and consecutive calls continue the stream.
  std::vector<uint8_t> restored(whole.size());
  Seek(cipher, 0);
  Decrypt(cipher, whole.data(), restored.data(), 5000);
  Decrypt(cipher, whole.data() + 5000, restored.data() + 5000, whole.size() - 5000);
  EXPECT_EQ(std::string(restored.begin(), restored.end()), plain);
}

TEST(Cipher, SeekPositionsTheStream) {
  Cipher cipher;
  ASSERT_TRUE(SetPassword(cipher, "abcdefg"));
  Seek(cipher, 0);
  EXPECT_EQ(cipher.streamPosition, 0u);
  EXPECT_EQ(cipher.keyCursor, 0u);
  Seek(cipher, 8192ull * 5);
  EXPECT_EQ(cipher.streamPosition, 0u);
  EXPECT_EQ(cipher.keyCursor, (8192u * 5) % 7);
  Seek(cipher, (1ull << 40) + 12345);
  EXPECT_EQ(cipher.streamPosition, ((1ull << 40) + 12345) % 8192);
  uint8_t unused = 0;
  Encrypt(cipher, &unused, &unused, 0);
  EXPECT_EQ(unused, 0);
  EXPECT_EQ(cipher.streamPosition, ((1ull << 40) + 12345) % 8192);
}

}  // namespace
