#pragma once
#include <string>

// Names compared the way a folder that ignores case compares them (ASCII letters).
std::string FoldedCase(const std::string& name);

// Whether names in `folder` ignore case (exFAT, FAT, SMB shares, ext4 casefold): a
// hidden file made there for a moment is looked up by its name in the other case.
// A folder not there yet is judged by the nearest folder above it that is. False when
// nothing can be made there (its outputs will fail anyway).
bool FolderIgnoresCase(const std::string& folder);
