// SPDX-License-Identifier: Apache-2.0
#include "plan/tree_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "plan/folder_entries.h"

namespace {

struct Listed {
  std::string name;
  struct stat status {};
};

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The names in the open folder `fd` with their kinds, sorted. The descriptor stays
// open for the caller: the folders below are opened through it (reading its entries
// moves no position openat uses).
bool List(int fd, std::vector<Listed>& listed, Cause& cause) {
  bool read = ForEachName(fd, [&](const char* name) {
    std::string_view view = name;
    if (view == "." || view == "..") return;
    struct stat status {};
    // What the name is now, link or not; a name gone meanwhile is passed over.
    if (::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return;
    listed.push_back({std::string(view), status});
  });
  if (!read) cause = SystemCause();
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return read;
}

void Walk(WalkedTree& tree, int fd, const std::string& path, const std::string& relative,
          std::vector<WalkEntry>& found) {
  std::vector<Listed> listed;
  Cause cause;
  if (!List(fd, listed, cause)) {
    found.push_back({WalkEntry::unreadableFolder, path, relative, cause, {}});
    if (listed.empty()) return;  // what could be read before the error is still walked
  }
  for (const Listed& entry : listed) {
    std::string below = Join(path, entry.name);
    std::string belowRelative = relative.empty() ? entry.name : relative + "/" + entry.name;
    // A mirror's targets are looked for in the mirror: only the folders are wanted there.
    if (tree.mirror.fd < 0 || S_ISDIR(entry.status.st_mode)) tree.met.emplace(belowRelative, entry.status);
    if (S_ISDIR(entry.status.st_mode)) {
      FileHandle folder(::openat(fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (folder.fd < 0) {
        found.push_back({WalkEntry::unreadableFolder, below, belowRelative, SystemCause(), {}});
        continue;
      }
      Walk(tree, folder.fd, below, belowRelative, found);
    } else if (S_ISREG(entry.status.st_mode)) {
      found.push_back({WalkEntry::file, below, belowRelative, {}, entry.status});
    } else if (S_ISLNK(entry.status.st_mode)) {
      found.push_back({WalkEntry::symbolicLink, below, belowRelative, {}, {}});
    } else {
      found.push_back({WalkEntry::specialFile, below, belowRelative, {}, {}});
    }
  }
}

}  // namespace

std::vector<WalkEntry> WalkFolder(WalkedTree& tree) {
  std::vector<WalkEntry> found;
  tree.folder = FileHandle(::open(tree.named.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat status {};
  if (tree.folder.fd < 0 || ::fstat(tree.folder.fd, &status) != 0) {
    found.push_back({WalkEntry::unreadableFolder, tree.named, "", SystemCause(), {}});
    return found;
  }
  tree.met.emplace("", status);
  Walk(tree, tree.folder.fd, tree.named, "", found);
  return found;
}
