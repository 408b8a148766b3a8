#include "plan/run_rules.h"

#include <sys/stat.h>

#include <string_view>
#include <unordered_map>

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

std::string_view FolderPart(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string_view NamePart(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool Ascii(std::string_view name) {
  for (char c : name) {
    if (uint8_t(c) >= 0x80) return false;
  }
  return true;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Names as a folder that ignores case compares them, without a copy for plain ASCII.
size_t FoldedHash(std::string_view name) {
  if (!Ascii(name)) return std::hash<std::string>{}(FoldedCase(std::string(name)));
  size_t hash = 14695981039346656037ull;
  for (char c : name) hash = (hash ^ uint8_t(Lower(c))) * 1099511628211ull;
  return hash;
}

bool FoldedEqual(std::string_view a, std::string_view b) {
  if (!Ascii(a) || !Ascii(b)) return FoldedCase(std::string(a)) == FoldedCase(std::string(b));
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// A name in a folder: the folder by identity where it exists, else by its path.
struct Where {
  Identity folder;
  std::string_view folderPath;  // when the folder's identity is not known
  std::string_view name;
};

struct ExactWhere {
  size_t operator()(const Where& where) const {
    return Mix(HashOf(where.folder), std::hash<std::string_view>{}(where.name));
  }
  bool operator()(const Where& a, const Where& b) const { return a.folder == b.folder && a.name == b.name; }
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

// The paths of one side of the run (its inputs, or its outputs), each found four ways.
struct PathIndex {
  std::unordered_map<std::string_view, int> paths;
  std::unordered_map<Identity, int, IdentityHash> files;
  std::unordered_map<Where, int, ExactWhere, ExactWhere> names;
  std::unordered_map<Where, int, FoldedWhere, FoldedWhere> folded;

  void Add(std::string_view path, const Identity& file, const Where& where, int job) {
    paths.emplace(path, job);
    if (file.known) files.emplace(file, job);
    if (where.folder.known) names.emplace(where, job);
    folded.emplace(where, job);
  }

  // The first job the path is known as, or -1.
  int Find(std::string_view path, const Identity& file, const Where& where) const {
    if (auto found = paths.find(path); found != paths.end()) return found->second;
    if (file.known) {
      if (auto found = files.find(file); found != files.end()) return found->second;
    }
    if (where.folder.known) {
      if (auto found = names.find(where); found != names.end()) return found->second;
    }
    return -1;
  }

  int FindFolded(const Where& where) const {
    auto found = folded.find(where);
    return found == folded.end() ? -1 : found->second;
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
    std::string folder(FolderPart(path));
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
  PathIndex inputs;
  std::unordered_map<Identity, int, IdentityHash> removed;
  for (size_t i = 0; i < jobs.size(); ++i) {
    Job& job = jobs[i];
    if (!NamesInput(job) || job.sourceKind != SourceKind::file) continue;
    if (job.sourceLooked) inputFiles[i] = IdentityOf(job.sourceStatus);
    // A file is removed once: a second name for it is done already.
    if (removing && job.skip == Skip::none && inputFiles[i].known &&
        !removed.emplace(inputFiles[i], int(i)).second) {
      job.skip = Skip::namedAgain;
      continue;
    }
    Where where{job.tree ? WalkedFolder(job) : folders.Of(FolderPart(job.input)), FolderPart(job.input),
                NamePart(job.input)};
    inputs.Add(job.input, inputFiles[i], where, int(i));
  }

  PathIndex targets;
  CaseProbes probes;
  for (size_t i = 0; i < jobs.size(); ++i) {
    Job& job = jobs[i];
    // Standard output and named descriptors are no file any input could be.
    if (job.skip != Skip::none || job.targetKind != TargetKind::file) continue;
    Identity file = job.targetFound ? IdentityOf(job.targetStatus) : Identity{};
    bool besideSource = job.tree && job.targetAt.base == job.tree->folder.fd;
    Where where{besideSource ? WalkedFolder(job) : folders.Of(FolderPart(job.target)), FolderPart(job.target),
                NamePart(job.target)};
    // Another input (not this file under another name): it would be gone before it is read, or after.
    int input = inputs.Find(job.target, file, where);
    int writer = targets.Find(job.target, file, where);
    if (input < 0 && (input = inputs.FindFolded(where)) >= 0 && !probes.IgnoresCase(job.target)) input = -1;
    if (writer < 0 && (writer = targets.FindFolded(where)) >= 0 && !probes.IgnoresCase(job.target))
      writer = -1;
    if (input >= 0 && !SameKnown(inputFiles[size_t(input)], inputFiles[i])) {
      job.skip = Skip::overwritesInput;
    } else if (writer >= 0 && !SameKnown(inputFiles[size_t(writer)], inputFiles[i])) {
      job.skip = Skip::sameOutput;
    } else {
      targets.Add(job.target, file, where, int(i));
    }
  }
}
