#include "run/mirrored_folders.h"

#include <sys/stat.h>

#include "engine/output_commit.h"

void MirroredFolders::MakeFor(const Job& job) {
  if (job.mirrorTarget.empty()) return;
  std::string folder = FolderOf(job.target);
  if (folder.size() < job.mirrorTarget.size() || present.contains(folder)) return;
  std::string below = folder.substr(job.mirrorTarget.size());
  std::vector<std::pair<std::string, std::string>> chain{{job.mirrorTarget, job.mirrorSource}};
  for (size_t slash = below.find('/', 1); !below.empty(); slash = below.find('/', slash + 1)) {
    std::string part = below.substr(0, slash);
    chain.emplace_back(job.mirrorTarget + part, job.mirrorSource + part);
    if (slash == std::string::npos) break;
  }
  for (const auto& [target, source] : chain) {
    if (present.contains(target)) continue;
    struct stat status {};
    if (::stat(target.c_str(), &status) == 0) {
      present.insert(target);
      continue;
    }
    if (::stat(source.c_str(), &status) != 0) status.st_mode = 0755;
    mode_t bits = status.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID);
    // A failure shows when the output cannot be opened there, with its cause.
    if (::mkdir(target.c_str(), 0700) != 0) return;
    ::chmod(target.c_str(), bits | S_IRWXU);
    made.emplace_back(target, bits);
    present.insert(target);
  }
}

MirroredFolders::~MirroredFolders() {
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
    ::chmod(folder->first.c_str(), folder->second);
  }
}
