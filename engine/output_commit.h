// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/beneath.h"
#include "engine/cause.h"
#include "engine/file_io.h"
#include "engine/output_folders.h"

struct SourceFile;

// How outputs are committed, for the whole run.
struct OutputSettings {
  // Every output reaches the disk, file and folder, before it is reported.
  bool sync = false;
  // Hidden names are registered for the program's signal cleanup; a library caller,
  // which installs no handler, has no use for the registry.
  bool guardNames = true;
  // Each output's identity is kept (OutputStillNamed), for a removal of its source.
  bool identify = false;
  // False: a file that holds the target's name, or takes it while the output is
  // written, is never replaced; the output fails with EEXIST.
  bool replace = true;
};

// What the target's name held when the run last looked at it, so that opening the
// output need not look again; `looked` false makes it look.
struct TargetLook {
  bool looked = false;
  bool exists = false;
  bool folderMissing = false;  // its folder is not there yet (a mirror's, made later)
  struct stat link {};         // the name itself, links not followed
};

// The file a transform writes, and how it gets its name.
//
// A regular target is written where no name shows it: an unnamed file in the target's
// folder (O_TMPFILE), or where the filesystem has none, a temporary ".name.XXXXXX"
// beside the target. Only a complete file gets the target's name: a new target is
// linked into place, an existing one replaced by a rename, so a failed or killed run
// leaves nothing under the target's name and an existing target as it was. A target
// that is a device or a FIFO is written directly, and so is an open descriptor
// (standard output, /dev/stdout, /dev/fd/N).
enum class OutputKind { unnamed, temporary, direct };

struct OutputFile {
  FileHandle handle;
  std::shared_ptr<const OutputFolder> folderOpen;  // the folder the output ends up in
  int folder = -1;                                 // its descriptor
  std::string folderPath;                          // its path, as far as the target's name tells it
  std::string name;  // the output's name in that folder (a symlink's target is followed)
  OutputKind kind = OutputKind::unnamed;
  std::string temporaryName;  // OutputKind::temporary: the temporary's name in the folder
  int cleanupSlot = -1;       // the temporary's registration for signal cleanup
  bool guardNames = true;     // see OutputSettings
  bool seekable = true;       // false for pipes and devices written directly
  bool replacesFile = false;  // an existing regular file is replaced on commit
  struct stat replaced {};    // that file's status when the output was opened
  uint8_t losses = 0;         // what it could not take from its source (Loss)
  bool keepTimes = true;      // the output takes the source's times (a stream's output keeps its own)
  timespec times[2]{};        // the source's access and modification times, given to the output
  struct stat made {};        // the output itself once it has its name

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // an output never committed leaves nothing behind
};

// Where the output goes: an open descriptor written directly, or a file.
struct TargetPlace {
  int descriptor = -1;
  std::string path;  // the file as reports name it
  PathAt at;         // how it is reached: `path` itself, or below a walked or mirrored tree
  TargetLook look;   // what planning saw there
};

// Opens the output for the file target (never a descriptor's name). Fails when the
// target is a folder, ends in "/", lies in a folder that cannot be written, exists but
// may not be written, has a name too long for its folder, or is something that another
// user put in a shared sticky folder (like /tmp): a link, FIFO or device, or as root
// any file. Below a tree, a link at the target or on its way is refused. The new file
// gets the source's permission bits, never more than a file it replaces had, and its
// access and modification times. Run as root, it keeps the owner and group of the file
// it replaces, and a new file gets the source's.
bool OpenOutput(OutputFile& output, const TargetPlace& target, const SourceFile& source,
                const OutputSettings& settings, Cause& cause);

// The output's name, looked up again in its folder, still leads to the file written.
bool OutputStillNamed(const OutputFile& output);

// An output written straight to an open descriptor (standard output, /dev/fd/N): no
// temporary, no truncation, an append stays an append. Refused when the descriptor is
// the source itself (standard output appending to the input).
bool OpenDescriptorOutput(OutputFile& output, int fd, const SourceFile& source, Cause& cause);

// Sets the length of the file in advance (no-op for direct outputs).
bool ReserveOutput(OutputFile& output, uint64_t size, Cause& cause);

// Puts the complete output in place. An existing file's new data reaches the disk
// before its name does, and the folder is synced after the rename, so a power cut
// leaves the old file or the whole new one. With `sync` every output is durable
// before this returns. On failure nothing new is left and the old target stays.
bool CommitOutput(OutputFile& output, const OutputSettings& settings, Cause& cause);
