// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "lib/quillfort.h"

// Plain bytes in and out of an encrypted file, at any offset: the cipher is byte-wise
// and positioned by offset, so a range is read and decrypted, or encrypted in memory and
// written in place, on its own. The underlying file never holds a plain byte; a plain
// hole reads as zeros, so its bytes are the encryption of zeros at those offsets.
// Errors come back as -errno.

// Reads up to `size` bytes at `offset` into `buffer`, decrypted; fewer at the end of
// the file. Any read error is EIO: the reader gets no bytes it cannot trust.
ssize_t ReadPlain(const qf_key* key, int fd, void* buffer, size_t size, uint64_t offset);

// Encrypts `data` in place and writes it at `offset`. Past the end of the file the gap
// is first filled with encrypted zeros. Returns the count written (short on a full disk
// after some bytes went in).
ssize_t WritePlain(const qf_key* key, int fd, void* data, size_t size, uint64_t offset);
// WritePlain of bytes encrypted already, so that a writer can encrypt before it takes
// the lock that keeps its size check, gap and write from meeting another change.
ssize_t WriteEncrypted(const qf_key* key, int fd, const void* data, size_t size, uint64_t offset);

// Cuts the file to `size`, or extends it with encrypted zeros.
int ResizePlain(const qf_key* key, int fd, uint64_t size);

// Encrypted zeros over `length` bytes at `offset`, the file extended where they reach past its end.
int ZeroPlain(const qf_key* key, int fd, uint64_t offset, uint64_t length);

// The size of the file, or -errno.
int64_t FileSize(int fd);

// This thread's buffer of at least `size` bytes, made once and kept for its later requests.
void* ThreadBuffer(size_t size);
