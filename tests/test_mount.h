// SPDX-License-Identifier: Apache-2.0
#pragma once
// Filesystems a test mounts for its own lifetime, for faults that permissions cannot
// make when the tests run as root: a disk that fills up, a folder that cannot be written.
#include <cstddef>
#include <string>

// Mounts go into a namespace of this test process and the programs it starts, so
// nothing stays mounted on the machine if the test dies. Entered once, where allowed.
void PrivateMountNamespace();

struct TestMount {
  std::string path;        // where it is mounted; empty when mounting failed
  std::string error;       // why mounting failed, for the skip message
  std::string loopDevice;  // the loop device an image is attached to, detached at the end
  TestMount() = default;
  TestMount(const TestMount&) = delete;
  TestMount& operator=(const TestMount&) = delete;
  ~TestMount();  // unmounts
};

// A tmpfs of `bytes` bytes on the existing folder `path`.
bool MountTinyTmpfs(TestMount& mount, const std::string& path, size_t bytes);

// A new exFAT image file `image` of `bytes` bytes on a loop device, mounted with
// exfat-fuse at the existing folder `path`: a filesystem without owners, ACLs or
// extended attributes, whose names ignore case, like a USB stick's.
bool MountExfatImage(TestMount& mount, const std::string& image, const std::string& path, size_t bytes);

// The existing folder `source`, seen read-only at the existing folder `path`.
bool MountReadOnlyView(TestMount& mount, const std::string& source, const std::string& path);
