// SPDX-License-Identifier: Apache-2.0
// The I/O floor for one large file: the plainest loop that reads, transforms and
// writes every byte, for quillfort's file engines to be measured against.
//
//   floor IN OUT
//
// Two threads; chunk i of 256 KiB goes to thread i % 2, which preads it, xors every
// byte with one constant (the cheapest transform there is) and pwrites it at the same
// offset. OUT is created or truncated and given its final length before the threads
// start, so they never extend it.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

enum { kChunk = 256 * 1024, kThreads = 2 };

struct Worker {
  int in;
  int out;
  off_t size;
  int index;
  int error;  // errno of the first failure, 0 when every chunk went through
};

static void *Transform(void *argument) {
  struct Worker *worker = argument;
  unsigned char *buffer = malloc(kChunk);
  if (buffer == NULL) {
    worker->error = ENOMEM;
    return NULL;
  }
  for (off_t offset = (off_t)worker->index * kChunk; offset < worker->size;
       offset += (off_t)kThreads * kChunk) {
    size_t want = worker->size - offset < kChunk ? (size_t)(worker->size - offset) : (size_t)kChunk;
    size_t done = 0;
    while (done < want) {
      ssize_t got = pread(worker->in, buffer + done, want - done, offset + (off_t)done);
      if (got <= 0) {
        worker->error = got == 0 ? EIO : errno;  // shorter than its size: it changed
        free(buffer);
        return NULL;
      }
      done += (size_t)got;
    }
    for (size_t i = 0; i < want; ++i) {
      buffer[i] ^= 0x5a;
    }
    for (done = 0; done < want;) {
      ssize_t put = pwrite(worker->out, buffer + done, want - done, offset + (off_t)done);
      if (put < 0) {
        worker->error = errno;
        free(buffer);
        return NULL;
      }
      done += (size_t)put;
    }
  }
  free(buffer);
  return NULL;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s IN OUT\n", argv[0]);
    return 2;
  }
  int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    fprintf(stderr, "%s: %s\n", argv[1], strerror(errno));
    return 1;
  }
  struct stat source;
  if (fstat(in, &source) != 0) {
    fprintf(stderr, "%s: %s\n", argv[1], strerror(errno));
    return 1;
  }
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || ftruncate(out, source.st_size) != 0) {
    fprintf(stderr, "%s: %s\n", argv[2], strerror(errno));
    return 1;
  }
  struct Worker workers[kThreads];
  pthread_t threads[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    workers[i] = (struct Worker){.in = in, .out = out, .size = source.st_size, .index = i, .error = 0};
    int error = pthread_create(&threads[i], NULL, Transform, &workers[i]);
    if (error != 0) {
      fprintf(stderr, "thread: %s\n", strerror(error));
      return 1;
    }
  }
  int status = 0;
  for (int i = 0; i < kThreads; ++i) {
    pthread_join(threads[i], NULL);
    if (workers[i].error != 0) {
      fprintf(stderr, "%s -> %s: %s\n", argv[1], argv[2], strerror(workers[i].error));
      status = 1;
    }
  }
  if (close(out) != 0) {
    fprintf(stderr, "%s: %s\n", argv[2], strerror(errno));
    status = 1;
  }
  close(in);
  return status;
}
