// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/beneath.h"
#include "engine/cause.h"
#include "engine/mode.h"
#include "engine/output_commit.h"
#include "engine/source_file.h"
#include "engine/transform.h"
#include "plan/tree_walk.h"

// What an input is read from.
enum class SourceKind : uint8_t {
  file,    // a named file, opened once
  stream,  // standard input ("-"), or a pipe or terminal named as /dev/fd/N: read as it comes
};

// Where an output goes.
enum class TargetKind : uint8_t {
  file,        // a named file, written under a hidden name and put in place when complete
  stream,      // standard output ("-o -", or a stream's output without -o)
  descriptor,  // an open descriptor named as /dev/stdout or /dev/fd/N, written as it is
};

// Why planning gives an input no transform. The first four are passed over on
// purpose: a note, not a failure.
enum class Skip : uint8_t {
  none,
  symbolicLink,
  specialFile,
  alreadyEncrypted,
  namedAgain,             // with --rm, a file an earlier input of the run names too: done once
  unreadableFolder,       // a folder of a walk could not be listed
  isFolder,               // a folder given without -r
  missing,                // not an existing regular file
  streamInBatch,          // "-" among several inputs
  streamNeedsOutputName,  // standard input with -o naming a folder
  noSuffix,               // decrypting a name without .quillforted, no -o
  isItsOwnOutput,         // the output would be the input itself
  overwritesInput,        // the output would be another input of the run
  sameOutput,             // an earlier input of the run is written to the same output
  linkWithRemoval,        // with --rm, an input named through a symbolic link
};

// A skip that is a fault of the run (exit status 1), not a note.
inline bool SkipFails(Skip skip) {
  return skip != Skip::none && skip != Skip::symbolicLink && skip != Skip::specialFile &&
         skip != Skip::alreadyEncrypted && skip != Skip::namedAgain;
}

// One input of the run, from planning to its report.
struct Job {
  std::string input;   // as the user named it (or the walk joined it); reports show it so
  std::string target;  // the path of a file target, as reports show it; "-" for standard output
  Mode mode = Mode::encrypt;
  SourceKind sourceKind = SourceKind::file;
  TargetKind targetKind = TargetKind::file;
  int sourceDescriptor = -1;  // a stream's descriptor
  int targetDescriptor = -1;  // a stream's or descriptor target's descriptor
  Skip skip = Skip::none;
  Cause cause;                  // with a skip: why, where the system told us
  bool announceTarget = false;  // -o named the output file: "will write to:" first
  // What planning saw: the source's status (from a walk, only its identity), and the
  // name of a file target.
  bool sourceLooked = false;
  struct stat sourceStatus {};
  TargetLook targetLook;
  bool targetFound = false;     // the target's name leads to something (links followed)
  struct stat targetStatus {};  // what it leads to
  // Where the source and a file target are reached: the user's own paths, or for a
  // walked file, paths below the descriptors of its tree.
  PathAt sourceAt;
  PathAt targetAt;
  std::shared_ptr<const WalkedTree> tree;  // a walked file's tree
  std::string relative;                    // a walked file's path below the tree's folder
  // Once opened, the source lives here until the job is reported.
  SourceFile source;
};

// Where a job ended that did not end in a complete output.
enum class JobEnd : uint8_t {
  done,             // the output is complete (and its source removed where asked)
  skipped,          // planning gave it no transform (Job::skip)
  notReplaced,      // the target exists and was not to be replaced
  sourceNotOpened,  // the source could not be opened
  transformFailed,  // TransformResult::failed tells where
  alreadyWritten,   // --rm: an earlier run left the whole output; only the removal was left
};

// What --rm did with a source.
enum class Removal : uint8_t {
  notAsked,
  removed,
  keptOtherLinks,   // other names lead to its data: it stays, not a failure
  keptReplaced,     // the name no longer leads to the file that was read
  keptOutputMoved,  // the output's name no longer leads to the output written
  failed,           // the system refused (`removalCause`)
};

// What happened to a job.
struct JobResult {
  JobEnd end = JobEnd::done;
  Cause cause;  // why the source could not be opened
  TransformResult transform;
  Removal removal = Removal::notAsked;
  Cause removalCause;
  bool outOfMemory = false;
  bool Failed() const {
    return (end != JobEnd::done && end != JobEnd::alreadyWritten && end != JobEnd::skipped) ||
           removal == Removal::keptReplaced || removal == Removal::keptOutputMoved ||
           removal == Removal::failed;
  }
};
