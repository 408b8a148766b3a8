// SPDX-License-Identifier: Apache-2.0
#include "plan/target_naming.h"

#include <fcntl.h>

#include "engine/output_commit.h"
#include "engine/output_folders.h"
#include "plan/descriptor_paths.h"
#include "plan/path_names.h"

namespace {

std::string WithSlash(const std::string& folder) {
  return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

std::string WithSuffix(const std::string& path) {
  std::string named = path;
  named.append(kSuffix);
  return named;
}

// The name an input gets inside an output folder.
std::string NameInFolder(const std::string& folder, const std::string& input, Mode mode) {
  std::string_view name = NameView(input);
  bool decrypted = mode == Mode::decrypt && EndsWithSuffix(name);
  if (decrypted) name.remove_suffix(kSuffix.size());
  std::string named;
  named.reserve(folder.size() + 1 + name.size() + kSuffix.size());
  named.append(folder);
  if (named.empty() || named.back() != '/') named += '/';
  named.append(name);
  if (mode == Mode::encrypt) named.append(kSuffix);
  return named;
}

Job Skipped(Job&& job, Skip skip, const Cause& cause = {}) {
  job.skip = skip;
  job.cause = cause;
  return std::move(job);
}

// A single stream: standard output, or where -o says.
Job PlanStream(const RunOptions& options, Job&& job) {
  // Standard input redirected from a file may be the very file -o names.
  job.sourceLooked =
      ::fstat(job.sourceDescriptor, &job.sourceStatus) == 0 && S_ISREG(job.sourceStatus.st_mode);
  if (options.output.empty()) {
    job.target.assign(1, '-');  // standard output (assigned so, as GCC 12 misreads a literal here)
  } else if (job.targetKind == TargetKind::file && IsFolder(options.output)) {
    return Skipped(std::move(job), Skip::streamNeedsOutputName);
  } else {
    // Standard output is no file to announce.
    job.announceTarget = job.targetKind != TargetKind::stream;
    job.target = options.output;
  }
  LookAtTarget(job);
  return std::move(job);
}

void NoteOwnOutput(Job& job) {
  if (job.targetFound && job.sourceLooked && SameFile(job.sourceStatus, job.targetStatus)) {
    job.skip = Skip::isItsOwnOutput;
  }
}

// A walked file's target name, looked at below the tree's descriptors (links not
// followed: one there is refused when the output is opened). Beside the source, the
// walk has already seen every name; in a mirror, each folder is opened once.
void LookBeneath(Job& job, TargetFolders& folders) {
  TargetLook& look = job.targetLook;
  look.looked = true;
  const WalkedTree& tree = *job.tree;
  if (job.targetAt.base == tree.folder.fd) {
    auto met = tree.met.find(job.targetAt.path);
    look.exists = met != tree.met.end();
    if (look.exists) look.link = met->second;
  } else {
    std::string_view folder = FolderView(job.targetAt.path);
    std::string_view name = NameView(job.targetAt.path);
    const FolderNames& names = NamesIn(folders.names, job.targetAt.base, folder);
    if (!MayHold(names, name)) {
      look.exists = false;
      look.folderMissing = names.missing;
      job.targetFound = false;
      return;
    }
    if (folders.base != job.targetAt.base || folders.path != folder) {
      folders.base = job.targetAt.base;
      folders.path = folder;
      folders.handle = FileHandle(OpenAt({job.targetAt.base, folders.path}, O_PATH | O_DIRECTORY));
    }
    // The name ends the path, so it ends with the path's terminating zero.
    look.exists = folders.handle.fd >= 0 &&
                  ::fstatat(folders.handle.fd, name.data(), &look.link, AT_SYMLINK_NOFOLLOW) == 0;
  }
  job.targetStatus = look.link;
  job.targetFound = look.exists && !S_ISLNK(look.link.st_mode);
  NoteOwnOutput(job);
}

}  // namespace

bool PrepareBatchFolder(RunOptions& options) {
  if (options.output.empty()) options.output = "./";
  std::string folder = options.output;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Opened as the folder the outputs go into, and kept open for them, where its name is
  // the one their paths will show.
  bool usable = folder != "/" && Nameable(folder) ? OpenOutputFolder({AT_FDCWD, folder}) != nullptr
                                                  : IsFolder(options.output);
  if (!usable) return false;
  options.output = WithSlash(options.output);
  return true;
}

void LookAtTarget(Job& job, TargetFolders* folders) {
  job.sourceAt.path = job.input;
  job.targetAt.path = job.target;
  if (job.skip != Skip::none) return;
  if (job.targetKind != TargetKind::file) {
    // An open descriptor may be a file of the run: standard output appending to the input.
    job.targetFound =
        ::fstat(job.targetDescriptor, &job.targetStatus) == 0 && S_ISREG(job.targetStatus.st_mode);
    NoteOwnOutput(job);
    return;
  }
  TargetLook& look = job.targetLook;
  look.looked = Nameable(job.target);
  if (!look.looked) return;
  if (folders && !MayHold(NamesIn(folders->names, AT_FDCWD, FolderView(job.target)), NameView(job.target))) {
    look.exists = false;
    return;
  }
  look.exists = ::lstat(job.target.c_str(), &look.link) == 0;
  job.targetStatus = look.link;
  job.targetFound =
      look.exists && (!S_ISLNK(look.link.st_mode) || ::stat(job.target.c_str(), &job.targetStatus) == 0);
  NoteOwnOutput(job);
}

Job PlanNamedInput(const RunOptions& options, const RunShape& shape, const std::string& input, bool batch,
                   TargetFolders& folders) {
  Job job;
  job.input = input;
  job.mode = options.mode;
  if (!batch) {
    job.sourceKind = shape.sourceKind;
    job.sourceDescriptor = shape.sourceDescriptor;
    job.targetKind = shape.targetKind;
    job.targetDescriptor = shape.targetDescriptor;
  }
  if (job.sourceKind == SourceKind::stream) return PlanStream(options, std::move(job));
  // Standard input is no file of a batch.
  if (batch && input == "-") return Skipped(std::move(job), Skip::streamInBatch);
  if (!Nameable(input)) return Skipped(std::move(job), Skip::missing, ErrorCause(ENOENT));
  if (::stat(input.c_str(), &job.sourceStatus) != 0) {
    Cause cause = SystemCause();
    // The empty path is the root folder to the folder test.
    return input.empty() ? Skipped(std::move(job), Skip::isFolder)
                         : Skipped(std::move(job), Skip::missing, cause);
  }
  job.sourceLooked = true;
  // The link or the file it names: --rm could mean either, so neither is removed.
  struct stat named {};
  if (options.removeSources && DescriptorNamedBy(input) < 0 && ::lstat(input.c_str(), &named) == 0 &&
      S_ISLNK(named.st_mode)) {
    return Skipped(std::move(job), Skip::linkWithRemoval);
  }
  if (S_ISDIR(job.sourceStatus.st_mode)) {
    // A folder that cannot be listed fails the folder test as well as the file test.
    return IsFolder(input) ? Skipped(std::move(job), Skip::isFolder)
                           : Skipped(std::move(job), Skip::missing, ReasonCause(Reason::isFolder));
  }
  if (!S_ISREG(job.sourceStatus.st_mode))
    return Skipped(std::move(job), Skip::missing, ReasonCause(Reason::notRegularFile));
  if (batch || (!options.output.empty() && job.targetKind == TargetKind::file && IsFolder(options.output))) {
    job.target = NameInFolder(options.output, input, options.mode);
  } else if (!options.output.empty()) {
    job.announceTarget = job.targetKind != TargetKind::stream;
    job.target = options.output;
  } else if (options.mode == Mode::encrypt) {
    job.target = WithSuffix(input);
  } else if (EndsWithSuffix(input)) {
    job.target = WithoutSuffix(input);
  } else {
    return Skipped(std::move(job), Skip::noSuffix);
  }
  // A batch's targets share a folder: it is listed once.
  LookAtTarget(job, batch ? &folders : nullptr);
  return job;
}

std::string MirrorName(const std::string& folder) {
  std::string trimmed = folder;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::string name = LastPart(trimmed);
  return name == "." || name == ".." ? "" : name;
}

std::string MirrorFolder(const std::string& output, const std::string& folder) {
  std::string name = MirrorName(folder);
  std::string root = WithSlash(output);
  if (name.empty()) return root.substr(0, root.size() - 1);
  return root + name;
}

Job PlanWalkedFile(const RunOptions& options, const std::shared_ptr<const WalkedTree>& tree,
                   WalkEntry&& entry, TargetFolders& folders) {
  Job job;
  job.input = std::move(entry.path);
  job.mode = options.mode;
  job.sourceLooked = true;
  job.sourceStatus = entry.status;
  job.tree = tree;
  job.relative = std::move(entry.relative);
  job.sourceAt = {tree->folder.fd, job.relative};
  std::string renamed =
      options.mode == Mode::encrypt ? WithSuffix(job.relative) : WithoutSuffix(job.relative);
  if (tree->mirror.fd < 0) {
    job.target = options.mode == Mode::encrypt ? WithSuffix(job.input) : WithoutSuffix(job.input);
    job.targetAt = {tree->folder.fd, std::move(renamed)};
  } else {
    job.target.reserve(tree->mirrorPath.size() + 1 + renamed.size());
    job.target.append(tree->mirrorPath).append(1, '/').append(renamed);
    if (tree->mirrorName.empty()) {
      job.targetAt = {tree->mirror.fd, std::move(renamed)};
    } else {
      job.targetAt.base = tree->mirror.fd;
      job.targetAt.path.reserve(tree->mirrorName.size() + 1 + renamed.size());
      job.targetAt.path.append(tree->mirrorName).append(1, '/').append(renamed);
    }
  }
  LookBeneath(job, folders);
  return job;
}
