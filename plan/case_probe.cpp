// SPDX-License-Identifier: Apache-2.0
#include "plan/case_probe.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cstring>

#include "engine/file_io.h"
#include "engine/output_commit.h"
#include "engine/path_parts.h"

namespace {

// Unicode's simple lower case, from the C.UTF-8 locale's tables; ASCII alone where
// that locale is missing. The process's own locale is left as it is.
wint_t Lower(wint_t c) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  if (utf8) return ::towlower_l(c, utf8);
  return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

// The code point of the UTF-8 sequence at `at`, and its length; 0 where there is none.
size_t Decode(const std::string& text, size_t at, uint32_t& code) {
  auto byte = uint8_t(text[at]);
  size_t length = byte < 0x80                    ? 1
                  : byte >= 0xC2 && byte <= 0xDF ? 2
                  : byte >= 0xE0 && byte <= 0xEF ? 3
                  : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  code = length == 1 ? byte : byte & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    auto next = uint8_t(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  return length;
}

void Encode(uint32_t code, std::string& text) {
  if (code < 0x80) {
    text += char(code);
  } else if (code < 0x800) {
    text += char(0xC0 | (code >> 6));
    text += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += char(0xE0 | (code >> 12));
    text += char(0x80 | ((code >> 6) & 0x3F));
    text += char(0x80 | (code & 0x3F));
  } else {
    text += char(0xF0 | (code >> 18));
    text += char(0x80 | ((code >> 12) & 0x3F));
    text += char(0x80 | ((code >> 6) & 0x3F));
    text += char(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string FoldedCase(const std::string& name) {
  std::string folded;
  folded.reserve(name.size());
  for (size_t at = 0; at < name.size();) {
    uint32_t code = 0;
    size_t length = Decode(name, at, code);
    if (length == 0) {  // no UTF-8 here: the byte as it is
      folded += name[at++];
      continue;
    }
    if (length == 1) {
      folded += char(code >= 'A' && code <= 'Z' ? code - 'A' + 'a' : code);
    } else {
      Encode(uint32_t(Lower(wint_t(code))), folded);
    }
    at += length;
  }
  return folded;
}

namespace {

bool Ascii(std::string_view name) {
  size_t at = 0;
  uint64_t high = 0;
  for (; at + 8 <= name.size(); at += 8) {
    uint64_t eight;
    std::memcpy(&eight, name.data() + at, 8);
    high |= eight;
  }
  for (; at < name.size(); ++at) high |= uint8_t(name[at]);
  return (high & 0x8080808080808080ull) == 0;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

// Eight ASCII bytes at once, their capitals made small: a byte from 'A' to 'Z' gets 0x20.
uint64_t LowerEight(uint64_t bytes) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  uint64_t aboveA = bytes + (0x80 - 'A') * kOnes;      // high bit set where the byte is 'A' or more
  uint64_t aboveZ = bytes + (0x80 - 'Z' - 1) * kOnes;  // ... where it is above 'Z'
  return bytes | ((aboveA & ~aboveZ & 0x80 * kOnes) >> 2);
}

namespace {

// The hash of bytes eight at a time, ASCII capitals made small where `lower` (only for
// ASCII: the trick carries across bytes of 0x80 and above).
size_t HashBytes(std::string_view bytes, bool lower) {
  uint64_t hash = 0x9E3779B97F4A7C15ull ^ bytes.size();
  size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    uint64_t eight;
    std::memcpy(&eight, bytes.data() + at, 8);
    hash = (hash ^ (lower ? LowerEight(eight) : eight)) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 32;
  }
  uint64_t rest = 0;
  std::memcpy(&rest, bytes.data() + at, bytes.size() - at);
  hash = (hash ^ (lower ? LowerEight(rest) : rest)) * 0xC4CEB9FE1A85EC53ull;
  return size_t(hash ^ (hash >> 29));
}

}  // namespace

// The hash of the folded name either way, so that names FoldedEqual calls equal hash
// alike: the Kelvin sign folds to an ASCII "k".
size_t FoldedHash(std::string_view name) {
  if (Ascii(name)) return HashBytes(name, true);
  return HashBytes(FoldedCase(std::string(name)), false);
}

bool FoldedEqual(std::string_view a, std::string_view b) {
  if (!Ascii(a) || !Ascii(b)) return FoldedCase(std::string(a)) == FoldedCase(std::string(b));
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool FolderIgnoresCase(const std::string& folder) {
  std::string existing = folder.empty() ? "." : folder;
  FileHandle at(::open(existing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  while (at.fd < 0 && errno == ENOENT && existing != "." && existing != "/") {
    existing = FolderOf(existing);
    at = FileHandle(::open(existing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (at.fd < 0) return false;
  unsigned char random[4] = {};
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != ssize_t(sizeof random))
    random[0] = uint8_t(getpid());
  std::string name = ".quillfort-case-";
  for (unsigned char byte : random) name += char('a' + byte % 26);
  FileHandle probe(::openat(at.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (probe.fd < 0) return false;
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  // The name is new and random: found in the other case, it is the probe itself. (Its
  // inode number may differ: FUSE filesystems number each name they are asked for.)
  struct stat found {};
  bool ignores = ::fstatat(at.fd, upper.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(found.st_mode);
  ::unlinkat(at.fd, name.c_str(), 0);
  return ignores;
}
