// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <cerrno>
#include <cstdint>

// Why something failed, in any layer: the system's error where a system call failed,
// otherwise one of our own reasons. The words a person reads are made from it in one
// place, with the run's other messages.
enum class Reason : uint8_t {
  none,
  isFolder,
  notRegularFile,
  notFolder,
  changedWhileRead,
  plantedInSharedFolder,    // a link, FIFO or device of another user in a shared sticky folder
  replacedWhileOpened,      // a device or FIFO became a file or folder between two looks
  symbolicLinkOnTheWay,     // below a walked or mirrored folder, a link where the walk met none
  folderWithoutRecursive,   // a folder given without -r, which would walk it
  targetExists,             // the target exists and was not to be replaced
  incompleteAfterNaming,    // a write error came after the output got its name
  unsyncedAfterNaming,      // the output has its name, but its folder could not be synced
  isTheInputItself,         // the output would be the input
  isAnotherInput,           // the output would overwrite another input of the run
  earlierInputWritesThere,  // two inputs of the run would be written to one output
  standardInputTakesSingleInput,
  noSuchEnvironmentVariable,
  notDescriptorNumber,
  lineTooLong,  // a password file's first line
};

struct Cause {
  int error = 0;
  Reason reason = Reason::none;
  bool Known() const { return error != 0 || reason != Reason::none; }
};

// The error the last system call left behind.
inline Cause SystemCause() { return {errno, Reason::none}; }
// The same as a number, EIO where the call left none (a write that took nothing).
inline int LastError() { return errno ? errno : EIO; }
inline Cause ReasonCause(Reason reason) { return {0, reason}; }
inline Cause ErrorCause(int error) { return {error, Reason::none}; }
