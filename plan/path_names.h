// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <string>
#include <string_view>

#include "engine/cause.h"

// The suffix of encrypted files.
inline constexpr std::string_view kSuffix = ".quillforted";

// The path with "/" appended opens as a folder; the empty path is the root folder.
bool IsFolder(const std::string& path);
// Why a path is not a folder: the system's error; no cause when it is one.
Cause WhyNotFolder(const std::string& path);

// The bytes after the last "/": empty when the path ends with one.
std::string FileNamePart(const std::string& path);
// The same without a copy, and the folder part before it ("." when there is none).
std::string_view NameView(std::string_view path);
std::string_view FolderView(std::string_view path);
bool EndsWithSuffix(std::string_view path);
std::string WithoutSuffix(const std::string& path);
// Paths come from argv and cannot hold a zero byte; anything that does names nothing.
inline bool Nameable(const std::string& path) { return path.find('\0') == std::string::npos; }
