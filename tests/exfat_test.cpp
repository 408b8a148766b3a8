// SPDX-License-Identifier: Apache-2.0
// End to end: outputs on a filesystem like a USB stick's (exFAT through exfat-fuse on
// a loop image): names that ignore case, and no owners, ACLs or extended attributes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "engine/path_parts.h"
#include "expected_bytes.h"
#include "report_text.h"
#include "run_program.h"
#include "test_mount.h"

namespace {

// A scratch folder with an exFAT filesystem mounted at its "m".
struct ExfatFolder {
  ScratchFolder dir;
  TestMount mount;
  bool Ready() {
    if (geteuid() != 0) {
      mount.error = "needs root to attach a loop device";
      return false;
    }
    mkdir((dir / "m").c_str(), 0755);
    return MountExfatImage(mount, dir / "image", dir / "m", 32 << 20);
  }
};

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Two inputs whose outputs differ only in case would meet at one name there: they are
// refused like equal names, the first written and the second skipped, its source kept.
TEST(CaseInsensitiveFolder, OutputsThatDifferInCaseAreOneName) {
  ExfatFolder exfat;
  if (!exfat.Ready()) GTEST_SKIP() << exfat.mount.error;
  const ScratchFolder& dir = exfat.dir;
  for (const char* folder : {"photos", "a", "b", "m/vault", "m/batch"}) mkdir((dir / folder).c_str(), 0755);
  WriteFile(dir / "photos/Photo.JPG", "first");
  WriteFile(dir / "photos/photo.jpg", "second");
  WriteFile(dir / "a/X.txt", "first");
  WriteFile(dir / "b/x.txt", "second");
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string first, second;  // the inputs in the run's order
    std::string written, refused;
    bool removes;
  };
  const Case cases[] = {
      {"a tree with --rm",
       {"e", "-r", "--rm", "-p", "pw", "-i", "photos", "-o", "m/vault"},
       "photos/Photo.JPG",
       "photos/photo.jpg",
       "m/vault/photos/Photo.JPG.quillforted",
       "m/vault/photos/photo.jpg.quillforted",
       true},
      {"a batch",
       {"e", "-p", "pw", "-i", "a/X.txt", "b/x.txt", "-o", "m/batch"},
       "a/X.txt",
       "b/x.txt",
       "m/batch/X.txt.quillforted",
       "m/batch/x.txt.quillforted",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramResult result = RunProgram(c.arguments, dir.path);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(WithoutFigures(result.out), SerialReport("ENCRYPTING", c.first, c.written) +
                                              "two inputs would be written to the same output: " + c.refused +
                                              "\n");
    EXPECT_EQ(result.err, "quillfort: " + c.refused + ": an earlier input of this run is written there\n");
    std::string folder = FolderOf(c.written);
    EXPECT_EQ(ListFolder(dir / folder).size(), 1u);
    EXPECT_EQ(ReadFile(dir / c.written), Encrypted("first", "pw"));
    EXPECT_EQ(Exists(dir / c.first), !c.removes);
    EXPECT_EQ(ReadFile(dir / c.second), "second");
  }
}

// As root, files of other users are written with our owner where the filesystem has
// none (as cp -a does), with one note for the run; ACLs and attributes likewise.
TEST(FilesystemWithoutOwners, WritesFilesOfOtherUsersWithOneNote) {
  ExfatFolder exfat;
  if (!exfat.Ready()) GTEST_SKIP() << exfat.mount.error;
  const ScratchFolder& dir = exfat.dir;
  WriteFile(dir / "a", "first");
  WriteFile(dir / "b", "second");
  ASSERT_EQ(chown((dir / "a").c_str(), 1234, 1234), 0);
  ASSERT_EQ(chown((dir / "b").c_str(), 1234, 1234), 0);
  ProgramResult result = RunProgram({"e", "-q", "-p", "pw", "-i", "a", "b", "-o", "m"}, dir.path);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.err,
            "quillfort: m/a.quillforted: owner and group not kept: the filesystem cannot hold them\n");
  EXPECT_EQ(ReadFile(dir / "m/a.quillforted"), Encrypted("first", "pw"));
  EXPECT_EQ(ReadFile(dir / "m/b.quillforted"), Encrypted("second", "pw"));
  if (std::system(("setfacl -m g::r--,m::rw- '" + dir / "a" + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "setfacl is missing or the scratch folder takes no ACLs";
  }
  ASSERT_EQ(std::system(("setfattr -n user.tag -v x '" + dir / "b" + "'").c_str()), 0);
  ProgramResult acl = RunProgram({"e", "-q", "-f", "-p", "pw", "-i", "a", "b", "-o", "m"}, dir.path);
  EXPECT_EQ(acl.status, 0) << acl.out;
  EXPECT_EQ(Count(acl.err, "ACL not kept: the filesystem cannot hold it"), 1u) << acl.err;
  EXPECT_EQ(Count(acl.err, "extended attributes not kept: the filesystem cannot hold them"), 1u) << acl.err;
}

}  // namespace
