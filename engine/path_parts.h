// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <string>
#include <string_view>

// A path's last part and the folder it lies in, as views into it: "a/b" is "a" and
// "b", "b" is "." and "b", "/b" is "/" and "b"; a path that ends with "/" has an empty
// last part.
inline std::string_view NameView(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
inline std::string_view FolderView(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// The same as strings of their own.
inline std::string LastPart(std::string_view path) { return std::string(NameView(path)); }
inline std::string FolderOf(std::string_view path) { return std::string(FolderView(path)); }
