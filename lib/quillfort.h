/* SPDX-License-Identifier: Apache-2.0 */
/*
 * libquillfort: quillfort's cipher for other programs.
 *
 * The cipher turns every byte into one byte: an encrypted file has the length of the
 * plain one and no header, and any byte range can be transformed on its own, given
 * its offset in the file. The keystream restarts every 8192 bytes. The bytes are
 * exactly those the quillfort program writes.
 *
 * No function prints, ends the process, installs a signal handler or keeps state that
 * another caller could see; every failure is a status. A key is never changed once
 * made, so any number of threads may use one key at once.
 */
#ifndef QUILLFORT_H
#define QUILLFORT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A keyed password. Made by qf_key_new, freed by qf_key_free. */
typedef struct qf_key qf_key;

/* Directions. */
enum { QF_ENCRYPT = 0, QF_DECRYPT = 1 };

/* Statuses; qf_status_text describes each. */
enum {
  QF_OK = 0,
  QF_E_PASSWORD_REFUSED, /* the cipher finds no usable tables for this password */
  QF_E_PASSWORD_INVALID, /* empty, holds a zero byte, or longer than 2^31 bytes */
  QF_E_NO_MEMORY,
  QF_E_SOURCE_OPEN,   /* missing, not a regular file, or not readable */
  QF_E_SOURCE_READ,   /* a read failed, or the file changed while it was read */
  QF_E_TARGET_OPEN,   /* its folder is missing or not writable, or it is a folder */
  QF_E_TARGET_WRITE,  /* a write, sync, close or the final rename failed */
  QF_E_TARGET_EXISTS, /* a file holds the target's name and QF_REPLACE was not given */
  QF_E_SAME_FILE,     /* source and target are one file (device and inode) */
  QF_E_ARGUMENT       /* a null pointer, an unknown direction or flag */
};

/* Flags of qf_transform_file. */
enum {
  QF_REPLACE = 1, /* an existing target is replaced (by a rename, never truncated) */
  QF_SYNC = 2     /* the output and its folder reach the disk before the call returns */
};

/* The library's version, "1.1.0" or later. */
const char *qf_version(void);

/* One English line, without a newline, for any status; never NULL. */
const char *qf_status_text(int status);

/*
 * Keys `length` bytes of `password` (no terminating zero needed; zero bytes are not
 * allowed). On success *key is the new key; on any failure *key is NULL.
 * QF_E_ARGUMENT: key is NULL, or password is NULL with a length above 0.
 */
int qf_key_new(const void *password, size_t length, qf_key **key);

/* Wipes the key's memory and frees it. NULL is fine. */
void qf_key_free(qf_key *key);

/*
 * Transforms `length` bytes of `data` in place as the bytes that stand at `offset` of
 * a file: the result equals bytes offset .. offset + length - 1 of the whole file's
 * transform. offset + length must not exceed 2^64 - 1. `direction` is QF_ENCRYPT or
 * QF_DECRYPT (any other value encrypts); `key` is not NULL; `data` may be NULL when
 * length is 0. Allocates nothing.
 */
void qf_transform(const qf_key *key, int direction, uint64_t offset, void *data, size_t length);

/*
 * Reads source_fd from its current position to its end (a file, pipe, socket or
 * terminal), transforms the bytes with the keystream starting at `offset`, and writes
 * them all to target_fd at its current position. Both descriptors stay open, their
 * positions advanced; both should be in blocking mode (a pipe may be given a larger
 * buffer). *bytes (when bytes is not NULL) is the count of bytes written, on failure
 * too. A target that is a closed pipe raises SIGPIPE, as any write to it does.
 * QF_E_SOURCE_READ / QF_E_TARGET_WRITE: reading or writing failed (a bad descriptor
 * too); errno then tells the system's error. QF_E_SAME_FILE: both name one regular file.
 */
int qf_transform_fd(const qf_key *key, int direction, int source_fd, int target_fd, uint64_t offset,
                    uint64_t *bytes);

/*
 * Writes the transform of the regular file `source` to the path `target`, as the
 * quillfort program does: into an unnamed file in the target's folder that gets the
 * target's name only once complete (a link to a file is followed, and the file it
 * names replaced). The source is checked not to have changed while read. On any
 * failure nothing new is left and an existing target is as it was. Large files are
 * transformed by one thread per processor. The output gets the source's permission
 * bits (never more than a replaced file had) and times. A target that is a device or
 * FIFO is written directly. `flags`: QF_REPLACE and QF_SYNC, or 0. *bytes (when bytes
 * is not NULL) is the size written, 0 on failure. On failure errno tells the system's
 * error, or is 0 where there was none (the source changed while read).
 */
int qf_transform_file(const qf_key *key, int direction, const char *source, const char *target,
                      unsigned flags, uint64_t *bytes);

#ifdef __cplusplus
}
#endif

#endif /* QUILLFORT_H */
