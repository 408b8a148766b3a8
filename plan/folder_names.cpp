// SPDX-License-Identifier: Apache-2.0
#include "plan/folder_names.h"

#include <fcntl.h>
#include <unistd.h>

#include "engine/output_folders.h"
#include "plan/case_probe.h"
#include "plan/folder_entries.h"

namespace {

FolderNames& Listed(FolderNamesCache& cache, int base, const std::string& path) {
  auto [found, made] = cache.folders.try_emplace({base, path});
  FolderNames& names = found->second;
  if (!made) return names;
  // Below an opened folder (a mirror being made), a folder its parent does not hold
  // holds nothing: a new mirror is listed once at its top, not opened in vain below.
  if (base != AT_FDCWD && !path.empty() && path != ".") {
    size_t slash = path.rfind('/');
    const FolderNames& above = Listed(cache, base, slash == std::string::npos ? "." : path.substr(0, slash));
    if (above.known && !MayHold(above, slash == std::string::npos ? path : path.substr(slash + 1))) {
      names.known = names.missing = true;
      return names;
    }
  }
  // Opened as the folder outputs go into, kept open for them.
  std::shared_ptr<const OutputFolder> folder = OpenOutputFolder({base, path});
  if (!folder) {
    names.known = names.missing = errno == ENOENT;  // a folder not there yet holds nothing
    return names;
  }
  // The descriptor is shared with everything else that writes into the folder, and a
  // listing before this one (an earlier plan in the same process) has moved its offset.
  if (::lseek(folder->handle.fd, 0, SEEK_SET) != 0) return names;  // not known: each name is looked at
  // A listing cut short is not known: each name is looked at.
  names.known = ForEachName(folder->handle.fd, [&](const char* name) { names.names.emplace(name); });
  return names;
}

}  // namespace

const FolderNames& NamesIn(FolderNamesCache& cache, int base, std::string_view path) {
  if (cache.last && cache.lastBase == base && cache.lastPath == path) return *cache.last;
  cache.lastBase = base;
  cache.lastPath.assign(path);
  cache.last = &Listed(cache, base, cache.lastPath);
  return *cache.last;
}

bool MayHold(const FolderNames& folder, std::string_view name) {
  return !folder.known || folder.names.contains(name);
}
