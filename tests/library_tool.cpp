// SPDX-License-Identifier: Apache-2.0
// qf_transform_file in a process of its own, through the shared library, for faults
// that strace injects. Usage: library_tool encrypt|decrypt SOURCE TARGET FLAGS
// Prints "STATUS ERRNO BYTES".
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quillfort.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  qf_key* key = nullptr;
  if (qf_key_new("pw", 2, &key) != QF_OK) return 2;
  int direction = std::strcmp(argv[1], "decrypt") == 0 ? QF_DECRYPT : QF_ENCRYPT;
  auto flags = unsigned(std::strtoul(argv[4], nullptr, 10));
  uint64_t bytes = 0;
  int status = qf_transform_file(key, direction, argv[2], argv[3], flags, &bytes);
  int error = status == QF_OK ? 0 : errno;
  qf_key_free(key);
  std::printf("%d %d %llu\n", status, error, static_cast<unsigned long long>(bytes));
  return 0;
}
