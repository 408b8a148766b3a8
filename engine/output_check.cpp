// SPDX-License-Identifier: Apache-2.0
#include "engine/output_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/output_commit.h"
#include "engine/path_parts.h"

bool TargetHoldsTransformOf(Mode mode, const Cipher& keyed, const SourceFile& source, const PathAt& target) {
  FileHandle written(OpenAt(target, O_RDONLY | O_NOCTTY));
  struct stat status {};
  if (written.fd < 0 || ::fstat(written.fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size != source.status.st_size) {
    return false;
  }
  constexpr size_t kBlock = 256 * 1024;
  auto expected = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
  auto found = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
  Cipher cipher = keyed;
  Seek(cipher, 0);
  for (uint64_t done = 0; done < source.size;) {
    size_t length = size_t(std::min<uint64_t>(kBlock, source.size - done));
    if (ReadFullAt(source.handle.fd, expected.get(), length, done) != ssize_t(length) ||
        ReadFullAt(written.fd, found.get(), length, done) != ssize_t(length)) {
      return false;
    }
    (mode == Mode::decrypt ? Decrypt : Encrypt)(cipher, expected.get(), expected.get(), length);
    if (std::memcmp(expected.get(), found.get(), length) != 0) return false;
    done += length;
  }
  PathAt folderAt{target.base, FolderOf(target.path)};
  FileHandle folder(OpenAt(folderAt, O_RDONLY | O_DIRECTORY));
  return ::fsync(written.fd) == 0 && folder.fd >= 0 && ::fsync(folder.fd) == 0;
}
