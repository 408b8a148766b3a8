// SPDX-License-Identifier: Apache-2.0
// Timed I/O on one file, for bench/mount.sh to compare the mount with the file below it.
//
//   mount_io read FILE           sequential reads of 1 MiB to the end
//   mount_io write FILE SIZE     FILE created and written to SIZE bytes in 1 MiB writes
//   mount_io random FILE COUNT   COUNT reads of 4 KiB at random 4 KiB-aligned offsets
//
// Prints the seconds taken, from open to close, on standard output.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kBlock = 1 << 20, kPage = 4096 };

static double Now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static int Fail(const char* what) {
  fprintf(stderr, "mount_io: %s: %s\n", what, strerror(errno));
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: mount_io read FILE | write FILE SIZE | random FILE COUNT\n");
    return 2;
  }
  static char buffer[kBlock];
  memset(buffer, 'q', sizeof buffer);
  const char* mode = argv[1];
  double start = Now();
  if (strcmp(mode, "write") == 0 && argc == 4) {
    long long size = atoll(argv[3]);
    int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return Fail(argv[2]);
    for (long long done = 0; done < size; done += kBlock) {
      size_t count = size - done < kBlock ? (size_t)(size - done) : kBlock;
      if (write(fd, buffer, count) != (ssize_t)count) return Fail("write");
    }
    if (close(fd) != 0) return Fail("close");
  } else if (strcmp(mode, "read") == 0) {
    int fd = open(argv[2], O_RDONLY);
    if (fd < 0) return Fail(argv[2]);
    ssize_t got;
    while ((got = read(fd, buffer, kBlock)) > 0) {
    }
    if (got < 0) return Fail("read");
    close(fd);
  } else if (strcmp(mode, "random") == 0 && argc == 4) {
    long count = atol(argv[3]);
    int fd = open(argv[2], O_RDONLY);
    if (fd < 0) return Fail(argv[2]);
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < kPage) return Fail("fstat");
    // No readahead: each read is one 4 KiB request.
    posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    unsigned long long state = 88172645463325252ull;
    long pages = (long)(st.st_size / kPage);
    for (long i = 0; i < count; ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      if (pread(fd, buffer, kPage, (off_t)(state % (unsigned long long)pages) * kPage) != kPage) return Fail("pread");
    }
    close(fd);
  } else {
    fprintf(stderr, "mount_io: unknown mode %s\n", mode);
    return 2;
  }
  printf("%.4f\n", Now() - start);
  return 0;
}
