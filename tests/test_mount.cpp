// SPDX-License-Identifier: Apache-2.0
#include "test_mount.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// What a shell command printed on standard output.
std::string Command(const std::string& command) {
  std::string output;
  // Standard error is dropped, and if popen fails the result is empty, which callers read the same
  // as a command that printed nothing.
  if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[256];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    ::pclose(pipe);
  }
  return output;
}

// Puts the text for the current errno into mount.error and returns false, so a caller can return
// this call directly.
bool Failed(TestMount& mount, const std::string& what) {
  mount.error = what + ": " + std::strerror(errno) + " (mounting needs root and a kernel that allows it)";
  return false;
}

}  // namespace

void PrivateMountNamespace() {
  // Only the first call tries unshare; later calls return at once, even when that first try
  // failed.
  static bool done = false;
  if (done) return;
  done = true;
  // Making "/" private recursively keeps the mounts made after this from spreading back to the
  // namespace the process came from.
  if (unshare(CLONE_NEWNS) == 0) ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

TestMount::~TestMount() {
  // A lazy detach unmounts even while files on it are still open; an empty path means nothing was
  // mounted.
  if (!path.empty()) ::umount2(path.c_str(), MNT_DETACH);
  if (!loopDevice.empty()) Command("losetup -d " + loopDevice);
}

bool MountExfatImage(TestMount& mount, const std::string& image, const std::string& path, size_t bytes) {
  PrivateMountNamespace();
  if (Command("command -v mkfs.exfat && command -v mount.exfat-fuse && command -v losetup").empty()) {
    mount.error = "mkfs.exfat, mount.exfat-fuse or losetup is missing (scripts/install-deps installs them)";
    return false;
  }
  Command("truncate -s " + std::to_string(bytes) + " '" + image + "' && mkfs.exfat '" + image + "'");
  // losetup prints the name of the free loop device it took, followed by a newline that the next
  // line trims.
  std::string device = Command("losetup -f --show '" + image + "' 2>/dev/null");
  while (!device.empty() && device.back() == '\n') device.pop_back();
  if (device.empty()) {
    mount.error = "losetup could not attach a loop device (needs root)";
    return false;
  }
  // Kept before mounting, so the destructor detaches the device even when the mount fails.
  mount.loopDevice = device;
  // The filesystem process serves it until it is unmounted.
  if (std::system(("mount.exfat-fuse " + device + " '" + path + "' >/dev/null 2>&1").c_str()) != 0) {
    mount.error = "mount.exfat-fuse refused to mount (needs root and /dev/fuse)";
    return false;
  }
  // Set only on success, so the destructor never unmounts a folder that got no mount.
  mount.path = path;
  return true;
}

bool MountTinyTmpfs(TestMount& mount, const std::string& path, size_t bytes) {
  PrivateMountNamespace();
  // For example, bytes = 65536 gives "size=65536".
  std::string options = "size=" + std::to_string(bytes);
  if (::mount("quillfort-test", path.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return Failed(mount, "mount -t tmpfs -o " + options);
  }
  mount.path = path;
  return true;
}

bool MountReadOnlyView(TestMount& mount, const std::string& source, const std::string& path) {
  PrivateMountNamespace();
  if (::mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return Failed(mount, "mount --bind");
  // Set as soon as the bind exists, so a failed remount still has the bind undone by the
  // destructor.
  mount.path = path;
  // A bind mount takes the read-only flag only on a remount.
  if (::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    return Failed(mount, "mount -o remount,bind,ro");
  }
  return true;
}
