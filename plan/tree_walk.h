// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <sys/stat.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "engine/cause.h"
#include "engine/file_io.h"

// A folder given with -r, as the run reaches into it. Everything below it is reached
// through `folder` (and written through `mirror`) with no link followed at any level,
// so a folder swapped for a link after the walk leads nowhere outside the tree.
struct WalkedTree {
  std::string named;       // the folder as the user named it
  FileHandle folder;       // opened once, following a link there: the user named it
  FileHandle mirror;       // -o's folder, which the tree is mirrored into; -1 without -o
  std::string mirrorName;  // the walked folder's own name inside `mirror`, "" for "." or "/"
  std::string mirrorPath;  // the mirror as reports name it ("vault/photos")
  // What the walk met, by its path below `folder` ("" is the folder itself), as it was
  // then, links not followed: later looks at these names cost no system call. Every
  // name where outputs go beside their files; only the folders where they are mirrored.
  std::unordered_map<std::string, struct stat> met;
};

// What a walk of a folder finds, in the order it is met.
struct WalkEntry {
  enum Kind { file, symbolicLink, specialFile, unreadableFolder } kind = file;
  std::string path;       // the folder as named, joined with the names below it
  std::string relative;   // the path below the walked folder, "2024/a.jpg"
  Cause cause;            // why an unreadable folder could not be read
  struct stat status {};  // a file's status as the walk found it
};

// Every entry below `tree.named`, which it opens into `tree.folder`: names sorted by
// their bytes and each folder's entries right where its name sorts (depth first).
// Each folder is opened through its parent's descriptor without following a link, and
// held only while it is walked, so the descriptors held grow with the depth of the
// tree, not its size. A folder that cannot be read is reported and passed over.
std::vector<WalkEntry> WalkFolder(WalkedTree& tree);
