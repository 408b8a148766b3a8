#include "engine/output_folders.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// Enough for the workers' folders side by side; few enough that a tree of any size
// holds a handful of descriptors.
constexpr size_t kKept = 8;

struct Kept {
  int base;
  std::string path;
  std::shared_ptr<const OutputFolder> folder;
};

std::mutex lock;
std::vector<Kept>* kept = nullptr;  // never freed: it may be used until the process ends

}  // namespace

std::shared_ptr<const OutputFolder> OpenOutputFolder(const PathAt& at) {
  {
    std::lock_guard hold(lock);
    if (!kept) kept = new std::vector<Kept>();
    auto found = std::find_if(kept->begin(), kept->end(), [&](const Kept& entry) {
      return entry.base == at.base && entry.path == at.path;
    });
    if (found != kept->end()) {
      std::rotate(kept->begin(), found, found + 1);  // the most recent first
      return kept->front().folder;
    }
  }
  auto folder = std::make_shared<OutputFolder>();
  folder->handle = FileHandle(OpenAt(at, O_RDONLY | O_DIRECTORY));
  if (folder->handle.fd < 0 || ::fstat(folder->handle.fd, &folder->status) != 0) return nullptr;
  long nameMax = ::fpathconf(folder->handle.fd, _PC_NAME_MAX);
  folder->nameMax = size_t(nameMax > 0 ? nameMax : NAME_MAX);
  std::lock_guard hold(lock);
  if (kept->size() == kKept) kept->pop_back();
  kept->insert(kept->begin(), {at.base, at.path, folder});
  return folder;
}
