// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Names compared the way a folder that ignores case compares them: Unicode letters in
// their simple lower case, any other byte as it is.
std::string FoldedCase(const std::string& name);
// The same, hashed and compared without a copy where the names are plain ASCII.
size_t FoldedHash(std::string_view name);
bool FoldedEqual(std::string_view a, std::string_view b);
struct FoldedNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return FoldedHash(name); }
};
struct FoldedNameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return FoldedEqual(a, b); }
};

// Whether names in `folder` ignore case (exFAT, FAT, SMB shares, ext4 casefold): a
// hidden file made there for a moment is looked up by its name in the other case.
// A folder not there yet is judged by the nearest folder above it that is. False when
// nothing can be made there (its outputs will fail anyway).
bool FolderIgnoresCase(const std::string& folder);
