// SPDX-License-Identifier: Apache-2.0
#include "plan/run_rules.h"

#include <sys/stat.h>

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "engine/output_commit.h"
#include "plan/case_probe.h"
#include "plan/path_names.h"

namespace {

struct Identity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity& other) const {
    return known == other.known && device == other.device && inode == other.inode;
  }
};

Identity IdentityOf(const struct stat& status) { return {true, status.st_dev, status.st_ino}; }

bool SameKnown(const Identity& a, const Identity& b) { return a.known && b.known && a == b; }

size_t Mix(size_t seed, size_t value) {
  return seed ^ (value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
}

size_t HashOf(const Identity& identity) { return Mix(size_t(identity.device), size_t(identity.inode)); }

// A name in a folder: the folder by identity where it exists, else by its path.
struct Where {
  Identity folder;
  std::string_view folderPath;  // when the folder's identity is not known
  std::string_view name;
};

struct FoldedWhere {
  size_t operator()(const Where& where) const {
    size_t folder =
        where.folder.known ? HashOf(where.folder) : std::hash<std::string_view>{}(where.folderPath);
    return Mix(folder, FoldedHash(where.name));
  }
  bool operator()(const Where& a, const Where& b) const {
    bool sameFolder = a.folder.known ? a.folder == b.folder : !b.folder.known && a.folderPath == b.folderPath;
    return sameFolder && FoldedEqual(a.name, b.name);
  }
};

struct IdentityHash {
  size_t operator()(const Identity& identity) const { return HashOf(identity); }
};

// What a path was found as: the job, and whether by its very name (else only as a
// folder that ignores case would find it).
struct Found {
  int job = -1;
  bool exact = false;
};

// The paths of one side of the run (its inputs, or its outputs): by the file they name,
// and by their place, a name in a folder.
struct PathIndex {
  std::unordered_map<Identity, int, IdentityHash> files;
  std::unordered_multimap<Where, int, FoldedWhere, FoldedWhere> places;

  explicit PathIndex(size_t jobs) {
    files.reserve(jobs);
    places.reserve(jobs);
  }

  void Add(const Identity& file, const Where& where, int job) {
    if (file.known) files.emplace(file, job);
    places.emplace(where, job);
  }

  // The first job the path is known as.
  Found Find(const Identity& file, const Where& where) const {
    if (file.known) {
      if (auto found = files.find(file); found != files.end()) return {found->second, true};
    }
    Found folded;
    auto [begin, end] = places.equal_range(where);
    for (auto entry = begin; entry != end; ++entry) {
      if (entry->first.name == where.name) return {entry->second, true};
      if (folded.job < 0 || entry->second < folded.job) folded.job = entry->second;
    }
    return folded;
  }
};

// Folders' identities, each looked up once; a batch's paths share their folder, so the
// last one is at hand.
struct Folders {
  std::unordered_map<std::string, Identity> seen;
  bool any = false;
  std::string lastPath;
  Identity last;

  Identity Of(std::string_view path) {
    if (any && path == lastPath) return last;
    any = true;
    lastPath.assign(path);
    auto found = seen.find(lastPath);
    if (found == seen.end()) {
      struct stat status {};
      Identity identity =
          Nameable(lastPath) && ::stat(lastPath.c_str(), &status) == 0 ? IdentityOf(status) : Identity{};
      found = seen.emplace(lastPath, identity).first;
    }
    return last = found->second;
  }
};

// The folder a walked file lies in, as the walk met it.
Identity WalkedFolder(const Job& job) {
  std::string_view relative = job.relative;
  size_t slash = relative.rfind('/');
  auto met = job.tree->met.find(slash == std::string_view::npos ? std::string()
                                                                : std::string(relative.substr(0, slash)));
  return met == job.tree->met.end() ? Identity{} : IdentityOf(met->second);
}

// Folders looked at once for whether they ignore case.
struct CaseProbes {
  std::unordered_map<std::string, bool> folders;
  bool IgnoresCase(std::string_view path) {
    std::string folder(FolderView(path));
    auto found = folders.find(folder);
    if (found == folders.end()) found = folders.emplace(folder, FolderIgnoresCase(folder)).first;
    return found->second;
  }
};

// Notes name no input; everything else a job names is read, or would be.
bool NamesInput(const Job& job) {
  return job.skip != Skip::symbolicLink && job.skip != Skip::specialFile &&
         job.skip != Skip::alreadyEncrypted;
}

}  // namespace

void ApplyRunRules(std::vector<Job>& jobs, bool removing) {
  Folders folders;
  // Every input the run reads, walked or named, is known before any target is judged.
  std::vector<Identity> inputFiles(jobs.size());
  PathIndex inputs(jobs.size());
  std::unordered_set<Identity, IdentityHash> removed;
  for (size_t i = 0; i < jobs.size(); ++i) {
    Job& job = jobs[i];
    if (!NamesInput(job) || job.sourceKind != SourceKind::file) continue;
    if (job.sourceLooked) inputFiles[i] = IdentityOf(job.sourceStatus);
    // A file is removed once: a second name for it is done already.
    if (removing && job.skip == Skip::none && inputFiles[i].known && !removed.insert(inputFiles[i]).second) {
      job.skip = Skip::namedAgain;
      continue;
    }
    Where where{job.tree ? WalkedFolder(job) : folders.Of(FolderView(job.input)), FolderView(job.input),
                NameView(job.input)};
    inputs.Add(inputFiles[i], where, int(i));
  }

  PathIndex targets(jobs.size());
  CaseProbes probes;
  for (size_t i = 0; i < jobs.size(); ++i) {
    Job& job = jobs[i];
    // Standard output and named descriptors are no file any input could be.
    if (job.skip != Skip::none || job.targetKind != TargetKind::file) continue;
    Identity file = job.targetFound ? IdentityOf(job.targetStatus) : Identity{};
    bool besideSource = job.tree && job.targetAt.base == job.tree->folder.fd;
    Identity folder = besideSource                   ? WalkedFolder(job)
                      : job.targetLook.folderMissing ? Identity{}
                                                     : folders.Of(FolderView(job.target));
    Where where{folder, FolderView(job.target), NameView(job.target)};
    // Another input (not this file under another name): it would be gone before it is read, or after.
    // Names that differ only in case are one name where the folder ignores case.
    auto meets = [&](const Found& found) {
      return found.job >= 0 && (found.exact || probes.IgnoresCase(job.target)) ? found.job : -1;
    };
    int input = meets(inputs.Find(file, where));
    int writer = meets(targets.Find(file, where));
    if (input >= 0 && !SameKnown(inputFiles[size_t(input)], inputFiles[i])) {
      job.skip = Skip::overwritesInput;
    } else if (writer >= 0 && !SameKnown(inputFiles[size_t(writer)], inputFiles[i])) {
      job.skip = Skip::sameOutput;
    } else {
      targets.Add(file, where, int(i));
    }
  }
}
