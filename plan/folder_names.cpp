#include "plan/folder_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "plan/case_probe.h"

const FolderNames& NamesIn(FolderNamesCache& cache, const PathAt& at) {
  auto [found, made] = cache.folders.try_emplace({at.base, at.path});
  FolderNames& names = found->second;
  if (!made) return names;
  int fd = OpenAt(at, O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    names.known = errno == ENOENT;  // a folder not there yet holds nothing
    return names;
  }
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    ::close(fd);
    return names;
  }
  errno = 0;
  while (dirent* entry = ::readdir(listing)) names.folded.insert(FoldedCase(entry->d_name));
  names.known = errno == 0;
  ::closedir(listing);
  return names;
}

bool MayHold(const FolderNames& folder, const std::string& name) {
  return !folder.known || folder.folded.contains(FoldedCase(name));
}
