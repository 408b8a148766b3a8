#include "plan/folder_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "plan/case_probe.h"

const FolderNames& NamesIn(FolderNamesCache& cache, int base, std::string_view path) {
  if (cache.last && cache.lastBase == base && cache.lastPath == path) return *cache.last;
  cache.lastBase = base;
  cache.lastPath.assign(path);
  auto [found, made] = cache.folders.try_emplace({base, cache.lastPath});
  FolderNames& names = found->second;
  cache.last = &names;
  if (!made) return names;
  int fd = OpenAt({base, cache.lastPath}, O_RDONLY | O_DIRECTORY);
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
  while (dirent* entry = ::readdir(listing)) names.names.emplace(entry->d_name);
  names.known = errno == 0;
  ::closedir(listing);
  return names;
}

bool MayHold(const FolderNames& folder, std::string_view name) {
  return !folder.known || folder.names.contains(name);
}
