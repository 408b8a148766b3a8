/* SPDX-License-Identifier: Apache-2.0 */
/* The public header as C99 (built with -std=c99 -pedantic -Werror), and every function
 * called from C through the shared library (POSIX 2008 for the files and pipes). Exit
 * status 0 when all is well. */
#include <fcntl.h>
#include <quillfort.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Count of failed checks. main exits with 1 whenever it is non-zero, and its address also gives
   `refused` a non-null starting value. */
static int failures = 0;

/* Reports a failed check on stderr and carries on, so one run lists every failing check instead of
   stopping at the first. */
static void Check(int condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "library_c_test: %s\n", what);
    ++failures;
  }
}

/* Returns how many bytes, at most `size`, the file at `path` holds. A file that cannot be opened
   gives 0, which fails every length check below. */
static size_t ReadAll(const char *path, unsigned char *buffer, size_t size) {
  size_t count = 0;
  FILE *file = fopen(path, "rb");
  if (file != NULL) {
    count = fread(buffer, 1, size, file);
    fclose(file);
  }
  return count;
}

int main(void) {
  static const char plain[] = "The quick brown fox jumps over the lazy dog, twice over.";
  /* Length of the text without its terminating zero byte: 56 here. */
  enum { kSize = sizeof plain - 1 };
  /* read_back has one spare byte, so a file longer than kSize reads back kSize + 1 bytes and fails
     the comparison with kSize. */
  unsigned char whole[kSize], pieces[kSize], read_back[kSize + 1];
  char folder[] = "/tmp/quillfort-c-XXXXXX";
  char source[64], target[64];
  qf_key *key = NULL;
  /* Starts non-null, so finding it NULL after a refused qf_key_new shows that the call wrote it. */
  qf_key *refused = (qf_key *)&failures;
  int status, pipe_ends[2], target_fd;
  uint64_t bytes = 0;

  Check(qf_version() != NULL && strncmp(qf_version(), "1.", 2) == 0, "qf_version");
  /* Steps through the codes as one contiguous range from QF_OK to QF_E_ARGUMENT; each must give
     non-empty text. */
  for (status = QF_OK; status <= QF_E_ARGUMENT; ++status)
    Check(qf_status_text(status)[0] != '\0', "status text");
  Check(qf_status_text(-1) != NULL, "unknown status text");

  /* A length of 4 takes in the zero byte after "pw", so the password has a zero inside it and must
     be refused. */
  Check(qf_key_new("pw\0x", 4, &refused) == QF_E_PASSWORD_INVALID && refused == NULL, "zero byte refused");
  if (qf_key_new("pw", 2, &key) != QF_OK) {
    fprintf(stderr, "library_c_test: qf_key_new failed\n");
    return 1;
  }

  /* Across the keystream's restart at 8192: pieces at their offsets equal the whole. */
  memcpy(whole, plain, kSize);
  memcpy(pieces, plain, kSize);
  qf_transform(key, QF_ENCRYPT, 8180, whole, kSize);
  /* The first piece covers offsets 8180 to 8191, 12 bytes, so the second piece starts exactly at
     8192. */
  qf_transform(key, QF_ENCRYPT, 8180, pieces, 12);
  qf_transform(key, QF_ENCRYPT, 8192, pieces + 12, kSize - 12);
  Check(memcmp(whole, pieces, kSize) == 0, "pieces equal the whole");
  Check(memcmp(whole, plain, kSize) != 0, "encryption changes the bytes");
  qf_transform(key, QF_DECRYPT, 8180, pieces, kSize);
  Check(memcmp(pieces, plain, kSize) == 0, "decryption restores the bytes");

  if (mkdtemp(folder) == NULL) return 1;
  snprintf(source, sizeof source, "%s/plain", folder);
  snprintf(target, sizeof target, "%s/encrypted", folder);

  /* A pipe into a file, the keystream at 8180. */
  target_fd = open(source, O_WRONLY | O_CREAT | O_EXCL, 0600);
  Check(target_fd >= 0 && pipe(pipe_ends) == 0, "pipe and file");
  /* The 56 bytes fit in the pipe's buffer, so this write completes before anything reads the pipe. */
  Check(write(pipe_ends[1], plain, kSize) == kSize, "pipe write");
  /* Closing the write end lets qf_transform_fd reach end of input after the 56 bytes instead of
     waiting for more. */
  close(pipe_ends[1]);
  /* Offset 8180 is the one `whole` was encrypted at, so the file must end up holding `whole`. */
  status = qf_transform_fd(key, QF_ENCRYPT, pipe_ends[0], target_fd, 8180, &bytes);
  Check(status == QF_OK && bytes == kSize, "qf_transform_fd");
  close(pipe_ends[0]);
  close(target_fd);
  Check(ReadAll(source, read_back, sizeof read_back) == kSize && memcmp(read_back, whole, kSize) == 0,
        "qf_transform_fd bytes");

  /* The file decrypted from offset 0, then encrypted back: the same bytes again. */
  Check(qf_transform_file(key, QF_DECRYPT, source, target, 0, &bytes) == QF_OK && bytes == kSize, "file");
  /* The previous call created `target`, so without QF_REPLACE the same call must now be refused. */
  Check(qf_transform_file(key, QF_DECRYPT, source, target, 0, NULL) == QF_E_TARGET_EXISTS, "exists");
  /* Encrypting the decrypted file with the same key gives back the first ciphertext, written over
     `source` because QF_REPLACE is set. */
  Check(qf_transform_file(key, QF_ENCRYPT, target, source, QF_REPLACE | QF_SYNC, NULL) == QF_OK, "replace");
  Check(ReadAll(source, read_back, sizeof read_back) == kSize && memcmp(read_back, whole, kSize) == 0,
        "qf_transform_file round trip");

  qf_key_free(key);
  qf_key_free(NULL);
  unlink(source);
  unlink(target);
  rmdir(folder);
  if (failures == 0) printf("library_c_test: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
