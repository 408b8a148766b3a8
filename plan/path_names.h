// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <string>
#include <string_view>

#include "engine/cause.h"
#include "engine/path_parts.h"

// The suffix of encrypted files.
inline constexpr std::string_view kSuffix = ".quillforted";

// The path with "/" appended opens as a folder; the empty path is the root folder.
bool IsFolder(const std::string& path);
// Why a path is not a folder: the system's error; no cause when it is one.
Cause WhyNotFolder(const std::string& path);

bool EndsWithSuffix(std::string_view path);
std::string WithoutSuffix(const std::string& path);
// Paths come from argv and cannot hold a zero byte; anything that does names nothing.
inline bool Nameable(const std::string& path) { return path.find('\0') == std::string::npos; }
