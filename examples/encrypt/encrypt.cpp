// SPDX-License-Identifier: Apache-2.0
// encrypt [-f] SOURCE TARGET
//
// Writes SOURCE encrypted to TARGET as `quillfort encrypt -i SOURCE -o TARGET` does:
// TARGET gets its name only once it is complete, and an existing TARGET is replaced only
// with -f. The password is the value of the environment variable QUILLFORT_PASSWORD.
#include <quillfort.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string_view>
#include <vector>

namespace {

struct KeyFree {
  void operator()(qf_key* key) const { qf_key_free(key); }
};
using Key = std::unique_ptr<qf_key, KeyFree>;

int Usage() {
  std::cerr << "usage: encrypt [-f] SOURCE TARGET (the password in QUILLFORT_PASSWORD)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> paths(argv + 1, argv + argc);
  unsigned flags = 0;
  if (!paths.empty() && std::string_view(paths.front()) == "-f") {
    flags |= QF_REPLACE;
    paths.erase(paths.begin());
  }
  if (paths.size() != 2) return Usage();
  const char* password = std::getenv("QUILLFORT_PASSWORD");
  if (password == nullptr) {
    std::cerr << "encrypt: QUILLFORT_PASSWORD is not set\n";
    return Usage();
  }

  qf_key* made = nullptr;
  const int keyed = qf_key_new(password, std::strlen(password), &made);
  const Key key(made);
  if (keyed != QF_OK) {
    std::cerr << "encrypt: " << qf_status_text(keyed) << '\n';
    return 1;
  }
  std::uint64_t bytes = 0;
  const int status = qf_transform_file(key.get(), QF_ENCRYPT, paths[0], paths[1], flags, &bytes);
  if (status != QF_OK) {
    const int error = errno;  // the system's reason, where there is one
    std::cerr << "encrypt: " << paths[1] << ": " << qf_status_text(status);
    if (error != 0) std::cerr << " (" << std::strerror(error) << ')';
    std::cerr << '\n';
    return 1;
  }
  std::cout << paths[1] << ": " << bytes << " bytes\n";
  return 0;
}
