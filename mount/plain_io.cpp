// SPDX-License-Identifier: Apache-2.0
#include "mount/plain_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "engine/cause.h"
#include "engine/file_io.h"

namespace {

// Encrypted zeros are made in pieces of this size (a multiple of the 8192-byte keystream period).
constexpr size_t kZeroPiece = size_t(256) << 10;

// Grows only: asking for no more than its size returns the same bytes, so each thread keeps its
// largest request.
struct OwnedBuffer {
  std::unique_ptr<unsigned char[]> bytes;
  size_t size = 0;
  void* Reserve(size_t wanted) {
    if (wanted > size) {
      bytes.reset();  // the old one goes before the new one is made
      // The bytes start uninitialised; every caller writes them before using them.
      bytes = std::make_unique_for_overwrite<unsigned char[]>(wanted);
      size = wanted;
    }
    return bytes.get();
  }
};

// Two buffers per thread, because WriteBuffers may hold the data being written in transferBuffer
// while WriteEncrypted calls FillZeros, which must not overwrite it.
thread_local OwnedBuffer transferBuffer;
thread_local OwnedBuffer zeroBuffer;

// Writes encrypted zeros over [from, to).
int FillZeros(const qf_key* key, int fd, uint64_t from, uint64_t to) {
  auto* piece = static_cast<unsigned char*>(zeroBuffer.Reserve(kZeroPiece));
  for (uint64_t at = from; at < to;) {
    // Example: from 0 to 300 KiB gives a piece of 256 KiB, then one of 44 KiB.
    size_t count = static_cast<size_t>(std::min<uint64_t>(kZeroPiece, to - at));
    // Cleared on every pass, since the previous pass encrypted the piece in place.
    std::memset(piece, 0, count);
    // Encrypted at `at`, so each piece gets the keystream of its own file offset.
    qf_transform(key, QF_ENCRYPT, at, piece, count);
    // Pieces written before a failure stay in the file.
    if (!WriteFullAt(fd, piece, count, at)) return -LastError();
    at += count;
  }
  return 0;
}

}  // namespace

void* ThreadBuffer(size_t size) { return transferBuffer.Reserve(size); }

int64_t FileSize(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return -LastError();
  return st.st_size;
}

ssize_t ReadPlain(const qf_key* key, int fd, void* buffer, size_t size, uint64_t offset) {
  ssize_t got = ReadFullAt(fd, buffer, size, offset);
  if (got < 0) return -EIO;
  qf_transform(key, QF_DECRYPT, offset, buffer, static_cast<size_t>(got));
  return got;
}

ssize_t WriteEncrypted(const qf_key* key, int fd, const void* data, size_t size, uint64_t offset) {
  int64_t end = FileSize(fd);
  if (end < 0) return end;
  // Only a gap needs zeros: with end 100 and offset 4196, bytes 100 to 4196 are filled first; an
  // offset equal to the end needs none.
  if (offset > static_cast<uint64_t>(end)) {
    if (int error = FillZeros(key, fd, static_cast<uint64_t>(end), offset); error != 0) return error;
  }
  ssize_t wrote = WriteAllAt(fd, data, size, offset);
  return wrote < 0 ? -LastError() : wrote;
}

ssize_t WritePlain(const qf_key* key, int fd, void* data, size_t size, uint64_t offset) {
  // The caller's buffer holds ciphertext afterwards.
  qf_transform(key, QF_ENCRYPT, offset, data, size);
  return WriteEncrypted(key, fd, data, size, offset);
}

int ResizePlain(const qf_key* key, int fd, uint64_t size) {
  int64_t end = FileSize(fd);
  if (end < 0) return static_cast<int>(end);
  if (size <= static_cast<uint64_t>(end))
    return ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : -LastError();
  // Growing: with end 10 and size 50, bytes 10 to 50 become encrypted zeros.
  return FillZeros(key, fd, static_cast<uint64_t>(end), size);
}

int ZeroPlain(const qf_key* key, int fd, uint64_t offset, uint64_t length) {
  int64_t end = FileSize(fd);
  if (end < 0) return static_cast<int>(end);
  // A gap before the range is a plain hole too.
  uint64_t from = std::min<uint64_t>(offset, static_cast<uint64_t>(end));
  // Example: end 10, offset 50, length 20 gives FillZeros over 10 to 70.
  return FillZeros(key, fd, from, offset + length);
}
