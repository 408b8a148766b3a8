// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "cipher/cipher.h"
#include "engine/source_file.h"
#include "engine/transform.h"

// What the engines that move a file block by block in order share.

// A stream's block: as large as a widened pipe holds, so that each side takes or gives
// it whole and both wake half as often.
inline constexpr size_t kStreamBlockSize = 1024 * 1024;

// Reads the next block of at most `blockSize` bytes into `data`, `done` bytes into the
// source: never past the size found at the start (a file that grows is caught after),
// and a stream as its data comes, so a slow writer's data never waits in here.
// `wanted` says what was asked; the count read, 0 at the end, or -1 on an error.
ssize_t ReadBlock(const SourceFile& source, uint8_t* data, size_t blockSize, uint64_t done, size_t& wanted);

// Whether a read of `count` of `wanted` bytes was the file's last.
inline bool LastBlock(const SourceFile& source, ssize_t count, size_t wanted) {
  return !source.stream && size_t(count) < wanted;
}

// Transforms a block in place in the request's direction, adding its time to what the
// request's timing keeps.
void TransformBlock(const TransformRequest& request, Cipher& cipher, uint8_t* data, size_t count,
                    uint64_t& nanoseconds, uint64_t& cycles);
