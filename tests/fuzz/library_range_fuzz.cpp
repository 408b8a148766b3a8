// SPDX-License-Identifier: Apache-2.0
// libquillfort's qf_transform at any offset: a range transformed on its own, given its
// offset, must equal the same bytes of the whole buffer transformed from offset 0, in
// both directions (and any direction but QF_DECRYPT encrypts); the other direction
// gives the data back; and far beyond any buffer, a range cut in two pieces transforms
// as one.
//
// Input: a direction byte, a password byte (below 192: a fixed password; else the next
// 1..32 bytes are the password), 4 bytes of offset (taken below 2^17, so the whole
// buffer spans up to 16 keystream restarts), 8 bytes of a far offset, 2 bytes of where
// to cut, then the data.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "lib/quillfort.h"

namespace {

struct KeyFree {
  void operator()(qf_key* key) const { qf_key_free(key); }
};
using Key = std::unique_ptr<qf_key, KeyFree>;

Key MakeKey(const std::string& password) {
  qf_key* made = nullptr;
  return qf_key_new(password.data(), password.size(), &made) == QF_OK ? Key(made) : Key();
}

// Keyed once: the key schedule costs more than most inputs' transforms.
const std::string kFixedPasswords[] = {"wrap17679", "wrap195473", std::string("\x80\xff\x01\x7f", 4),
                                       std::string(300, 'q')};

const qf_key* FixedKey(size_t index) {
  static const std::vector<Key> keys = [] {
    std::vector<Key> made;
    for (const std::string& password : kFixedPasswords) {
      made.push_back(MakeKey(password));
      if (!made.back()) abort();
    }
    return made;
  }();
  return keys[index % keys.size()].get();
}

// The direction a byte stands for: the two named ones, and values the library must
// take as encrypting.
int DirectionOf(uint8_t selector) {
  switch (selector % 4) {
    case 0:
      return QF_ENCRYPT;
    case 1:
      return QF_DECRYPT;
    case 2:
      return 7;
    default:
      return -1;
  }
}

std::vector<uint8_t> Transformed(const qf_key* key, int direction, uint64_t offset,
                                 std::vector<uint8_t> bytes) {
  qf_transform(key, direction, offset, bytes.data(), bytes.size());
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  Reader reader{bytes, size};
  uint8_t directionByte = 0;
  uint8_t passwordByte = 0;
  uint32_t offsetBits = 0;
  uint64_t far = 0;
  uint16_t cutBits = 0;
  if (!reader.Take(&directionByte, 1) || !reader.Take(&passwordByte, 1)) return 0;
  Key own;
  const qf_key* key = nullptr;
  if (passwordByte < 192) {
    key = FixedKey(passwordByte);
  } else {
    std::string password(1 + passwordByte % 32, '\0');
    if (!reader.Take(password.data(), password.size())) return 0;
    own = MakeKey(password);
    if (!own) return 0;  // a zero byte, or a password the cipher refuses
    key = own.get();
  }
  if (!reader.Take(&offsetBits, sizeof offsetBits) || !reader.Take(&far, sizeof far) ||
      !reader.Take(&cutBits, sizeof cutBits)) {
    return 0;
  }
  const int direction = DirectionOf(directionByte);
  const int named = direction == QF_DECRYPT ? QF_DECRYPT : QF_ENCRYPT;
  const int other = named == QF_DECRYPT ? QF_ENCRYPT : QF_DECRYPT;
  const uint64_t offset = offsetBits % (uint32_t(1) << 17);
  const std::vector<uint8_t> data(reader.data, reader.data + reader.size);
  const size_t length = data.size();

  // The whole buffer: bytes of its own before the offset, the data from it on.
  std::vector<uint8_t> whole(offset + length);
  for (size_t i = 0; i < offset; ++i) whole[i] = uint8_t(i * 167 + 13);
  std::copy(data.begin(), data.end(), whole.begin() + std::ptrdiff_t(offset));
  const std::vector<uint8_t> wholeDone = Transformed(key, direction, 0, whole);

  const std::vector<uint8_t> range = Transformed(key, direction, offset, data);
  Check(std::equal(range.begin(), range.end(), wholeDone.begin() + std::ptrdiff_t(offset)),
        "the range at its offset equals those bytes of the whole buffer's transform");
  Check(range == Transformed(key, named, offset, data), "any direction but QF_DECRYPT encrypts");
  Check(Transformed(key, other, offset, range) == data, "the other direction gives the data back");

  // Far offsets, up to where offset + length would pass 2^64 - 1: cut in two, the
  // pieces transform as the whole range does.
  far = std::min<uint64_t>(far, UINT64_MAX - length);
  const size_t cut = length == 0 ? 0 : cutBits % (length + 1);
  const std::vector<uint8_t> farDone = Transformed(key, direction, far, data);
  std::vector<uint8_t> pieces = data;
  qf_transform(key, direction, far + cut, pieces.data() + cut, length - cut);
  qf_transform(key, direction, far, pieces.data(), cut);
  Check(pieces == farDone, "two pieces at their offsets equal the whole range");
  Check(Transformed(key, other, far, farDone) == data, "far off, the other direction gives the data back");
  return 0;
}
