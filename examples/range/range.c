/* SPDX-License-Identifier: Apache-2.0 */
/*
 * range FILE OFFSET LENGTH
 *
 * Writes LENGTH bytes of the encrypted FILE, from byte OFFSET on, decrypted, to
 * standard output (fewer where the file ends first). The password is the value of the
 * environment variable QUILLFORT_PASSWORD. Only the bytes asked for are read: the
 * cipher needs nothing else to decrypt them but their offset.
 */
/* pread; the name is POSIX's own. */
#define _POSIX_C_SOURCE 200809L /* NOLINT(bugprone-reserved-identifier) */

#include <errno.h>
#include <fcntl.h>
#include <quillfort.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* A whole decimal number from 0 to INT64_MAX, the largest file offset. */
static int ParseCount(const char *text, uint64_t *value) {
  char *end = NULL;
  unsigned long long parsed;
  if (text[0] < '0' || text[0] > '9') return 0;
  errno = 0;
  parsed = strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed > INT64_MAX) return 0;
  *value = parsed;
  return 1;
}

static int WriteAll(int fd, const unsigned char *data, size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    data += written;
    length -= (size_t)written;
  }
  return 1;
}

/* Reads, decrypts and writes the range a buffer at a time, each at its own offset. */
static int DecryptRange(const qf_key *key, int fd, uint64_t offset, uint64_t length) {
  static unsigned char buffer[1 << 16];
  while (length > 0) {
    size_t want = length < sizeof buffer ? (size_t)length : sizeof buffer;
    ssize_t got = pread(fd, buffer, want, (off_t)offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      perror("range: read");
      return 0;
    }
    if (got == 0) break; /* the file ends inside the range */
    qf_transform(key, QF_DECRYPT, offset, buffer, (size_t)got);
    if (!WriteAll(STDOUT_FILENO, buffer, (size_t)got)) {
      perror("range: write");
      return 0;
    }
    offset += (uint64_t)got;
    length -= (uint64_t)got;
  }
  return 1;
}

int main(int argc, char **argv) {
  uint64_t offset = 0, length = 0;
  const char *password;
  qf_key *key = NULL;
  int status, fd, done;

  if (argc != 4 || !ParseCount(argv[2], &offset) || !ParseCount(argv[3], &length)) {
    fprintf(stderr, "usage: range FILE OFFSET LENGTH (the password in QUILLFORT_PASSWORD)\n");
    return 2;
  }
  password = getenv("QUILLFORT_PASSWORD");
  if (password == NULL) {
    fprintf(stderr, "range: QUILLFORT_PASSWORD is not set\n");
    return 2;
  }
  status = qf_key_new(password, strlen(password), &key);
  if (status != QF_OK) {
    fprintf(stderr, "range: %s\n", qf_status_text(status));
    return 1;
  }
  fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "range: %s: %s\n", argv[1], strerror(errno));
    qf_key_free(key);
    return 1;
  }
  done = DecryptRange(key, fd, offset, length);
  close(fd);
  qf_key_free(key);
  return done ? 0 : 1;
}
