#include "plan/run_plan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include "engine/output_commit.h"
#include "plan/case_probe.h"
#include "plan/path_names.h"
#include "plan/target_naming.h"
#include "plan/tree_walk.h"

namespace {

struct Identity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
};

Identity IdentityOf(const struct stat& status) { return {true, status.st_dev, status.st_ino}; }

Identity IdentityOf(const std::string& path) {
  struct stat status {};
  if (!Nameable(path) || ::stat(path.c_str(), &status) != 0) return {};
  return IdentityOf(status);
}

bool SameIdentity(const Identity& a, const Identity& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

std::string IdentityKey(const Identity& identity) {
  return std::to_string(identity.device) + ":" + std::to_string(identity.inode);
}

// Recognises paths: as typed, as the file they name, and as a name in a folder (which
// holds also for a file that does not exist yet). A walk has many names per folder,
// so folders are looked up once.
struct Recognizer {
  std::unordered_map<std::string, Identity> folders;

  std::vector<std::string> KeysOf(const std::string& path, const Identity& file, const Identity& folder) {
    std::vector<std::string> keys{"path " + path};
    if (file.known) keys.push_back("file " + IdentityKey(file));
    if (folder.known) keys.push_back("name " + IdentityKey(folder) + "/" + FileNamePart(path));
    return keys;
  }

  std::vector<std::string> KeysOf(const std::string& path, const Identity& file) {
    std::string folderPath = FolderOf(path);
    auto found = folders.find(folderPath);
    if (found == folders.end()) found = folders.emplace(folderPath, IdentityOf(folderPath)).first;
    return KeysOf(path, file, found->second);
  }
};

// The folder a walked file lies in, as the walk met it.
Identity WalkedFolder(const Job& job) {
  size_t slash = job.relative.rfind('/');
  auto met = job.tree->met.find(slash == std::string::npos ? std::string() : job.relative.substr(0, slash));
  return met == job.tree->met.end() ? Identity{} : IdentityOf(met->second);
}

// The keys of names as a folder that ignores case sees them.
std::vector<std::string> FoldedKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> folded;
  for (const std::string& key : keys) {
    if (key.starts_with("file ")) continue;
    size_t slash = key.rfind('/');
    std::string name = slash == std::string::npos ? key.substr(key.find(' ') + 1) : key.substr(slash + 1);
    std::string folder = slash == std::string::npos ? std::string() : key.substr(0, slash + 1);
    if (slash == std::string::npos) folder = "path ";
    folded.push_back("folded " + folder + FoldedCase(name));
  }
  return folded;
}

// Folders looked at once for whether they ignore case.
struct CaseProbes {
  std::unordered_map<std::string, bool> folders;
  bool IgnoresCase(const std::string& path) {
    std::string folder = FolderOf(path);
    auto found = folders.find(folder);
    if (found == folders.end()) found = folders.emplace(folder, FolderIgnoresCase(folder)).first;
    return found->second;
  }
};

// The first entry of `index` that one of `keys` finds, or -1.
int Find(const std::unordered_map<std::string, int>& index, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    auto found = index.find(key);
    if (found != index.end()) return found->second;
  }
  return -1;
}

Job Note(const RunOptions& options, const std::string& path, Skip skip, const Cause& cause = {}) {
  Job job;
  job.input = path;
  job.mode = options.mode;
  job.skip = skip;
  job.cause = cause;
  return job;
}

// A folder given with -r: a job for every file it holds and every note the walk makes.
void PlanWalk(const RunOptions& options, const std::string& folder, bool outputGiven,
              std::vector<Job>& jobs) {
  auto tree = std::make_shared<WalkedTree>();
  tree->named = folder;
  if (outputGiven) {
    tree->mirror = FileHandle(::open(options.output.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    tree->mirrorName = MirrorName(folder);
  }
  std::vector<WalkEntry> entries = WalkFolder(*tree);
  TargetFolders targetFolders;
  for (WalkEntry& entry : entries) {
    switch (entry.kind) {
      case WalkEntry::symbolicLink:
        jobs.push_back(Note(options, entry.path, Skip::symbolicLink));
        break;
      case WalkEntry::specialFile:
        jobs.push_back(Note(options, entry.path, Skip::specialFile));
        break;
      case WalkEntry::unreadableFolder:
        jobs.push_back(Note(options, entry.path, Skip::unreadableFolder, entry.cause));
        break;
      case WalkEntry::file:
        if (options.mode == Mode::decrypt && !EndsWithSuffix(entry.path)) break;  // not ours to decrypt
        if (options.mode == Mode::encrypt && EndsWithSuffix(entry.path)) {
          jobs.push_back(Note(options, entry.path, Skip::alreadyEncrypted));
          break;
        }
        jobs.push_back(PlanWalkedFile(options, tree, entry, targetFolders));
        break;
    }
  }
}

// Notes name no input; everything else a job names is read, or would be.
bool NamesInput(const Job& job) {
  return job.skip != Skip::symbolicLink && job.skip != Skip::specialFile &&
         job.skip != Skip::alreadyEncrypted;
}

}  // namespace

size_t RunnableJobs(const std::vector<Job>& jobs) {
  return size_t(
      std::count_if(jobs.begin(), jobs.end(), [](const Job& job) { return job.skip == Skip::none; }));
}

RunPlan PlanRun(RunOptions& options, const RunShape& shape) {
  RunPlan plan;
  const bool outputGiven = !options.output.empty();
  const bool walks =
      options.recursive && std::any_of(options.inputs.begin(), options.inputs.end(),
                                       [](const std::string& input) { return IsFolder(input); });
  // A batch writes into a folder, and so does a walk that mirrors its tree with -o.
  if ((shape.batch || (walks && outputGiven)) && !PrepareBatchFolder(options)) {
    plan.folderUnavailable = true;
    plan.folderCause = WhyNotFolder(options.output);
    if (!plan.folderCause.Known()) plan.folderCause = ReasonCause(Reason::notFolder);
    return plan;
  }
  std::vector<Job>& jobs = plan.jobs;
  for (const std::string& input : options.inputs) {
    if (options.recursive && input != "-" && IsFolder(input)) {
      PlanWalk(options, input, outputGiven, jobs);
    } else {
      jobs.push_back(PlanNamedInput(options, shape, input, shape.batch));
    }
  }

  // Every input the run reads, walked or named, is known before any target is judged.
  Recognizer recognizer;
  std::vector<Identity> inputFiles(jobs.size());
  std::unordered_map<std::string, int> inputIndex;
  std::unordered_map<std::string, int> foldedInputs;
  std::unordered_map<std::string, int> removedFiles;
  for (size_t i = 0; i < jobs.size(); ++i) {
    Job& job = jobs[i];
    if (!NamesInput(job) || job.sourceKind != SourceKind::file) continue;
    if (job.sourceLooked) inputFiles[i] = IdentityOf(job.sourceStatus);
    // A file is removed once: a second name for it is done already.
    if (options.removeSources && job.skip == Skip::none && inputFiles[i].known &&
        !removedFiles.emplace(IdentityKey(inputFiles[i]), int(i)).second) {
      job.skip = Skip::namedAgain;
      continue;
    }
    std::vector<std::string> keys = job.tree ? recognizer.KeysOf(job.input, inputFiles[i], WalkedFolder(job))
                                             : recognizer.KeysOf(job.input, inputFiles[i]);
    for (std::string& key : FoldedKeys(keys)) foldedInputs.emplace(std::move(key), int(i));
    for (std::string& key : keys) {
      inputIndex.emplace(std::move(key), int(i));
    }
  }

  std::unordered_map<std::string, int> targetIndex;
  std::unordered_map<std::string, int> foldedTargets;
  CaseProbes probes;
  for (size_t i = 0; i < jobs.size(); ++i) {
    Job& job = jobs[i];
    // Standard output and named descriptors are no file any input could be.
    if (job.skip != Skip::none || job.targetKind != TargetKind::file) continue;
    Identity targetFile = job.targetFound ? IdentityOf(job.targetStatus) : Identity{};
    bool besideSource = job.tree && job.targetAt.base == job.tree->folder.fd;
    std::vector<std::string> keys = besideSource
                                        ? recognizer.KeysOf(job.target, targetFile, WalkedFolder(job))
                                        : recognizer.KeysOf(job.target, targetFile);
    // Another input (not this file under another name): it would be gone before it is read, or after.
    int input = Find(inputIndex, keys);
    int writer = Find(targetIndex, keys);
    // Names that differ only in case are one name where the folder ignores case; the
    // folder is looked at only where two such names meet.
    std::vector<std::string> folded = FoldedKeys(keys);
    if (input < 0 && (input = Find(foldedInputs, folded)) >= 0 && !probes.IgnoresCase(job.target)) input = -1;
    if (writer < 0 && (writer = Find(foldedTargets, folded)) >= 0 && !probes.IgnoresCase(job.target))
      writer = -1;
    if (input >= 0 && !SameIdentity(inputFiles[size_t(input)], inputFiles[i])) {
      job.skip = Skip::overwritesInput;
    } else if (writer >= 0 && !SameIdentity(inputFiles[size_t(writer)], inputFiles[i])) {
      job.skip = Skip::sameOutput;
    } else {
      for (std::string& key : folded) foldedTargets.emplace(std::move(key), int(i));
      for (std::string& key : keys) targetIndex.emplace(std::move(key), int(i));
    }
  }
  return plan;
}
