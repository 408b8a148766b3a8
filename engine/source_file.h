// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "engine/beneath.h"
#include "engine/cause.h"
#include "engine/file_io.h"

// A source as it was opened: the one descriptor every read goes through, and its
// status at that moment.
struct SourceFile {
  FileHandle handle;
  struct stat status {};
  uint64_t size = 0;
  // The file reported no length (files under /proc and /sys do): read it to its end.
  bool readToEnd = false;
  // A pipe or terminal: read as the data comes, to its end, with nothing to compare.
  bool stream = false;
  // `status` is what planning saw, not yet checked against the file opened.
  bool planned = false;
};

// Opens the file once, without waiting (a FIFO put in its place cannot block us), and
// accepts only a regular file. With the status planning saw (`planned`), it is taken as
// the file's: SourceUnchanged then checks after the reading that the file opened was
// that one, unchanged, so a file costs one status call instead of two.
bool OpenSource(SourceFile& source, const PathAt& at, Cause& cause, const struct stat* planned = nullptr);

bool SameTime(const timespec& a, const timespec& b);

// Reads from an open descriptor (standard input, or one named as /dev/fd/N) as a stream.
bool OpenStream(SourceFile& source, int fd, Cause& cause);

// Gives a pipe a larger buffer, so that the processes on both its ends switch less.
void WidenPipe(int fd);

// After the reading: the file read is the one opened (or planned), and its size,
// modification time and change time are what they were then, so nothing wrote to it or
// replaced it meanwhile. A planned file found to be another file, or no regular file
// (a FIFO or device put in its place), is what opening it would have refused.
enum class SourceCheck : uint8_t { unchanged, changed, notOpenable };
SourceCheck CheckSource(const SourceFile& source, Cause& cause);
