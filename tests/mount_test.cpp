// SPDX-License-Identifier: Apache-2.0
// End to end: quillfort mount serves an encrypted folder as a plain one through FUSE.
// Every test mounts in a mount namespace of its own, unmounts when it ends however it
// ends, and is skipped with the reason where FUSE cannot be mounted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/falloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "background_program.h"
#include "run_program.h"
#include "test_mount.h"

namespace {

constexpr const char* kPassword = "mount password";

// Whether a FUSE file system is mounted at `path` (the test's own namespace).
bool Mounted(const std::string& path) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    if (line.find(" " + path + " ") != std::string::npos &&
        line.find(" - fuse.quillfort ") != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool WaitFor(const std::function<bool()>& condition, int seconds = 20) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

int Shell(const std::string& command) {
  int status = std::system(("bash -c '" + command + "'").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A scratch folder with the vault "vault" and the mount point "mnt".
struct VaultFolder {
  ScratchFolder dir;
  std::string vault = dir / "vault";
  std::string mnt = dir / "mnt";
  std::string skip;  // why FUSE cannot be used here, once Ready is false

  VaultFolder() {
    PrivateMountNamespace();
    mkdir(vault.c_str(), 0755);
    mkdir(mnt.c_str(), 0755);
  }
  ~VaultFolder() {
    if (!Mounted(mnt)) return;
    RunProgram({"unmount", "mnt"}, dir.path);
    if (Mounted(mnt)) ::umount2(mnt.c_str(), MNT_DETACH);
  }
  VaultFolder(const VaultFolder&) = delete;
  VaultFolder& operator=(const VaultFolder&) = delete;

  bool Ready() {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      skip = "/dev/fuse cannot be opened: FUSE is not available here";
      return false;
    }
    if (Shell("command -v fusermount3 >/dev/null") != 0) {
      skip = "fusermount3 is missing (scripts/install-deps installs fuse3)";
      return false;
    }
    return true;
  }
  ProgramResult Mount(const std::vector<std::string>& more = {}, const std::string& password = kPassword) {
    std::vector<std::string> arguments = {"mount", "vault", "mnt", "-p", password};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return RunProgram(arguments, dir.path);
  }
  // Mounts, or says why not for the skip.
  bool MountOrSkip(const std::vector<std::string>& more = {}) {
    ProgramResult result = Mount(more);
    if (result.status == 0 && Mounted(mnt)) return true;
    skip = "quillfort mount could not mount (needs /dev/fuse and the right to mount): " + result.err;
    return false;
  }
  ProgramResult Unmount() { return RunProgram({"unmount", "mnt"}, dir.path); }
  // Writes `plain` as vault/NAME.quillforted, encrypted by the program itself.
  void Encrypt(const std::string& name, const std::string& plain) {
    WriteFile(dir / "plain.tmp", plain);
    ASSERT_EQ(
        RunProgram({"e", "-f", "-p", kPassword, "-i", "plain.tmp", "-o", "vault/" + name + ".quillforted"},
                   dir.path)
            .status,
        0);
    unlink((dir / "plain.tmp").c_str());
  }
  // What `quillfort d` makes of vault/NAME.quillforted.
  std::string Decrypt(const std::string& name) {
    ProgramResult result = RunProgram(
        {"d", "-f", "-p", kPassword, "-i", "vault/" + name + ".quillforted", "-o", "decrypted.tmp"},
        dir.path);
    EXPECT_EQ(result.status, 0) << result.err;
    std::string bytes = ReadFile(dir / "decrypted.tmp");
    unlink((dir / "decrypted.tmp").c_str());
    return bytes;
  }
};

#define MOUNT_OR_SKIP(folder, ...) \
  if (!(folder).Ready() || !(folder).MountOrSkip(__VA_ARGS__)) GTEST_SKIP() << (folder).skip

std::string ReadAt(int fd, size_t length, off_t offset, int& error) {
  std::string bytes(length, '\0');
  size_t got = 0;
  error = 0;
  while (got < length) {
    ssize_t n = pread(fd, bytes.data() + got, length - got, offset + static_cast<off_t>(got));
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

std::string Tree(const std::string& root) {
  std::string joined;
  for (const std::string& entry : FolderTree(root)) joined += entry + "\n";
  return joined;
}

// Names, sizes, times, owner and bits as the vault has them; folders as folders; every
// other file and link, and .quillfort-vault, left out and left alone.
TEST(Mount, ViewShowsEncryptedFilesUnderTheirPlainNames) {
  VaultFolder v;
  if (!v.Ready()) GTEST_SKIP() << v.skip;
  mkdir((v.vault + "/photos").c_str(), 0700);
  v.Encrypt("notes.txt", "plain notes\n");
  v.Encrypt("photos/a.jpg", PatternBytes(70000));
  WriteFile(v.vault + "/readme.txt", "not encrypted");
  symlink("notes.txt.quillforted", (v.vault + "/link.quillforted").c_str());
  WriteFile(v.vault + "/..quillforted", "would show as the folder above");
  chmod((v.vault + "/notes.txt.quillforted").c_str(), 0640);
  timespec times[2] = {{1000000000, 5}, {1200000000, 7}};
  utimensat(AT_FDCWD, (v.vault + "/notes.txt.quillforted").c_str(), times, 0);
  ProgramResult first = v.Mount();
  if (first.status != 0 || !Mounted(v.mnt)) GTEST_SKIP() << "quillfort mount could not mount: " << first.err;
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(first.err,
            "quillfort: vault: a new vault: .quillfort-vault now remembers this password, and later "
            "mounts must give it\n");
  EXPECT_EQ(Tree(v.mnt), "notes.txt\nphotos/\nphotos/a.jpg\n");
  // A file and a folder are never swapped: each would keep the other's kind of name.
  EXPECT_EQ(renameat2(AT_FDCWD, (v.mnt + "/notes.txt").c_str(), AT_FDCWD, (v.mnt + "/photos").c_str(),
                      RENAME_EXCHANGE),
            -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ReadFile(v.mnt + "/notes.txt"), "plain notes\n");
  EXPECT_EQ(ReadFile(v.mnt + "/photos/a.jpg"), PatternBytes(70000));
  struct stat shown {
  }, underlying{};
  ASSERT_EQ(stat((v.mnt + "/notes.txt").c_str(), &shown), 0);
  ASSERT_EQ(stat((v.vault + "/notes.txt.quillforted").c_str(), &underlying), 0);
  EXPECT_EQ(shown.st_size, underlying.st_size);
  EXPECT_EQ(shown.st_mode, underlying.st_mode);
  EXPECT_EQ(shown.st_uid, underlying.st_uid);
  EXPECT_EQ(shown.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(shown.st_mtim.tv_nsec, 7);
  EXPECT_EQ(shown.st_ino, underlying.st_ino);

  // The vault's file: a salted Argon2id hash, for the owner only.
  struct stat vaultFile {};
  ASSERT_EQ(stat((v.vault + "/.quillfort-vault").c_str(), &vaultFile), 0);
  EXPECT_EQ(vaultFile.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadFile(v.vault + "/.quillfort-vault").rfind("$argon2id$", 0), 0u);

  // An editor's save: a new file, synced, renamed over the old one; nothing else is left.
  WriteFile(v.mnt + "/.notes.txt.swp", "new notes\n");
  int fd = open((v.mnt + "/.notes.txt.swp").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fsync(fd), 0);
  close(fd);
  ASSERT_EQ(rename((v.mnt + "/.notes.txt.swp").c_str(), (v.mnt + "/notes.txt").c_str()), 0);
  EXPECT_EQ(ReadFile(v.mnt + "/notes.txt"), "new notes\n");
  ASSERT_EQ(mkdir((v.mnt + "/new").c_str(), 0750), 0);
  ASSERT_EQ(rename((v.mnt + "/photos/a.jpg").c_str(), (v.mnt + "/new/b.jpg").c_str()), 0);
  ASSERT_EQ(rmdir((v.mnt + "/photos").c_str()), 0);
  ASSERT_EQ(v.Unmount().status, 0);
  EXPECT_FALSE(Mounted(v.mnt));
  EXPECT_EQ(Tree(v.vault),
            "..quillforted\n.quillfort-vault\nlink.quillforted@\nnew/\nnew/"
            "b.jpg.quillforted\nnotes.txt.quillforted\n"
            "readme.txt\n");
  EXPECT_EQ(v.Decrypt("notes.txt"), "new notes\n");
  EXPECT_EQ(v.Decrypt("new/b.jpg"), PatternBytes(70000));
  EXPECT_EQ(ReadFile(v.vault + "/readme.txt"), "not encrypted");

  // Mounted again: the same password is taken without a word.
  ProgramResult again = v.Mount();
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "");
}

// A mount with another password is refused, and nothing in the vault changes.
TEST(Mount, AnotherPasswordIsRefused) {
  VaultFolder v;
  MOUNT_OR_SKIP(v);
  ASSERT_EQ(v.Unmount().status, 0);
  v.Encrypt("a.txt", "alpha");
  const std::string before =
      Tree(v.vault) + ReadFile(v.vault + "/.quillfort-vault") + ReadFile(v.vault + "/a.txt.quillforted");
  for (const std::string& wrong : {std::string("Mount password"), std::string("mount password ")}) {
    ProgramResult result = v.Mount({}, wrong);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "quillfort: vault: this is not the password of this vault\n");
    EXPECT_FALSE(Mounted(v.mnt));
  }
  EXPECT_EQ(
      Tree(v.vault) + ReadFile(v.vault + "/.quillfort-vault") + ReadFile(v.vault + "/a.txt.quillforted"),
      before);
}

// The password comes as for encrypting: typed twice (here piped as two lines), or read
// once from a file, a descriptor or the environment; each way is checked against the
// vault, and a wrong one given any way is refused.
TEST(Mount, PasswordIsGivenAsForEncrypting) {
  VaultFolder v;
  MOUNT_OR_SKIP(v);
  ASSERT_EQ(v.Unmount().status, 0);
  WriteFile(v.dir / "right", std::string(kPassword) + "\n");
  WriteFile(v.dir / "wrong", "other\n");
  struct Case {
    std::vector<std::string> words;
    std::string input;
    RunSetup setup;
    bool mounts;
  };
  const std::string typed = std::string(kPassword) + "\n" + kPassword + "\n";
  const Case cases[] = {
      {{}, typed, {}, true},
      {{"--password-file", "right"}, "", {}, true},
      {{"--password-fd", "3"}, "", {.descriptors = {{3, std::string(kPassword) + "\n"}}}, true},
      {{"--password-env", "VAULT_PW"}, "", {.environment = {std::string("VAULT_PW=") + kPassword}}, true},
      {{"--password-file", "wrong"}, "", {}, false},
      {{}, "other\nother\n", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.empty() ? "typed: " + c.input : c.words[0]);
    std::vector<std::string> arguments = {"mount", "vault", "mnt"};
    arguments.insert(arguments.end(), c.words.begin(), c.words.end());
    ProgramResult result = RunProgram(arguments, v.dir.path, c.input, c.setup);
    EXPECT_EQ(result.status, c.mounts ? 0 : 1) << result.err;
    EXPECT_EQ(Mounted(v.mnt), c.mounts);
    if (!c.mounts) {
      EXPECT_NE(result.err.find("this is not the password of this vault"), std::string::npos);
    }
    if (Mounted(v.mnt)) {
      EXPECT_EQ(v.Unmount().status, 0);
    }
  }
}

// 10,000 reads at random offsets and of random lengths, and an mmap reader, against
// what quillfort d writes.
TEST(Mount, RandomReadsGiveTheDecryptedBytes) {
  VaultFolder v;
  if (!v.Ready()) GTEST_SKIP() << v.skip;
  constexpr size_t kSize = 100 * 1000 * 1000;
  v.Encrypt("big", PatternBytes(kSize, 7));
  const std::string expected = v.Decrypt("big");
  ASSERT_EQ(expected.size(), kSize);
  if (!v.MountOrSkip()) GTEST_SKIP() << v.skip;
  int fd = open((v.mnt + "/big").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::mt19937_64 random(42);
  for (int i = 0; i < 10000; ++i) {
    // Now and then the kernel's copy is dropped, so the mount serves the reads again.
    if (i % 500 == 0) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    size_t offset = random() % (kSize + 100);
    size_t length = 1 + random() % (i % 10 == 0 ? (4 << 20) : 70000);
    int error = 0;
    std::string got = ReadAt(fd, length, static_cast<off_t>(offset), error);
    ASSERT_EQ(error, 0);
    std::string want = offset < kSize ? expected.substr(offset, length) : "";
    ASSERT_TRUE(got == want) << "read " << i << ": " << length << " bytes at " << offset;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  void* mapped = mmap(nullptr, kSize, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  EXPECT_EQ(std::memcmp(mapped, expected.data(), kSize), 0);
  munmap(mapped, kSize);
  close(fd);
}

// Writes at random offsets, writes past the end, truncations, fallocate and an mmap
// writer, done through the mount and on a plain copy: after an unmount quillfort d
// gives the plain copy's bytes.
TEST(Mount, RandomChangesEqualTheSameChangesOnAPlainCopy) {
  VaultFolder v;
  if (!v.Ready()) GTEST_SKIP() << v.skip;
  const std::vector<std::string> names = {"old", "new"};
  v.Encrypt("old", PatternBytes(300000, 3));
  mkdir((v.dir / "plain").c_str(), 0755);
  WriteFile(v.dir / "plain/old", PatternBytes(300000, 3));
  if (!v.MountOrSkip()) GTEST_SKIP() << v.skip;
  WriteFile(v.mnt + "/new", "");
  WriteFile(v.dir / "plain/new", "");
  std::mt19937_64 random(9);
  for (const std::string& name : names) {
    int through = open((v.mnt + "/" + name).c_str(), O_RDWR);
    int plain = open((v.dir / "plain/" + name).c_str(), O_RDWR);
    // A write-only open bypasses the kernel's cache: what the other descriptor and its
    // mappings read must still be the new bytes.
    int writeOnly = open((v.mnt + "/" + name).c_str(), O_WRONLY);
    ASSERT_GE(writeOnly, 0);
    ASSERT_GE(through, 0);
    ASSERT_GE(plain, 0);
    for (int i = 0; i < 300; ++i) {
      SCOPED_TRACE(name + " change " + std::to_string(i));
      struct stat st {};
      fstat(plain, &st);
      off_t size = st.st_size;
      off_t offset = static_cast<off_t>(random() % static_cast<uint64_t>(size + 70000));
      off_t length = static_cast<off_t>(1 + random() % 90000);
      std::string bytes = PatternBytes(static_cast<size_t>(length), random());
      switch (random() % 8) {
        case 0:
          ASSERT_EQ(ftruncate(through, offset), 0);
          ASSERT_EQ(ftruncate(plain, offset), 0);
          break;
        case 1:
          ASSERT_EQ(fallocate(through, 0, offset, length), 0);
          ASSERT_EQ(fallocate(plain, 0, offset, length), 0);
          break;
        case 2:
          ASSERT_EQ(fallocate(through, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length), 0);
          ASSERT_EQ(fallocate(plain, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length), 0);
          break;
        case 3:
          if (size > 0) {
            // A shared mapping written and synced, as databases and editors do.
            off_t at = offset % size;
            size_t count = static_cast<size_t>(std::min<off_t>(length, size - at));
            void* map =
                mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, through, 0);
            ASSERT_NE(map, MAP_FAILED);
            std::memcpy(static_cast<char*>(map) + at, bytes.data(), count);
            ASSERT_EQ(msync(map, static_cast<size_t>(size), MS_SYNC), 0);
            munmap(map, static_cast<size_t>(size));
            ASSERT_EQ(pwrite(plain, bytes.data(), count, at), static_cast<ssize_t>(count));
          }
          break;
        case 4:
          ASSERT_EQ(pwrite(writeOnly, bytes.data(), bytes.size(), offset), length);
          ASSERT_EQ(pwrite(plain, bytes.data(), bytes.size(), offset), length);
          break;
        default:
          ASSERT_EQ(pwrite(through, bytes.data(), bytes.size(), offset), length);
          ASSERT_EQ(pwrite(plain, bytes.data(), bytes.size(), offset), length);
      }
    }
    close(writeOnly);
    close(through);
    close(plain);
    ASSERT_TRUE(ReadFile(v.mnt + "/" + name) == ReadFile(v.dir / "plain/" + name)) << name;
  }
  ASSERT_EQ(v.Unmount().status, 0);
  for (const std::string& name : names)
    EXPECT_TRUE(v.Decrypt(name) == ReadFile(v.dir / "plain/" + name)) << name;
}

// A real database: SQLite through Python creates, updates and deletes in transactions;
// after an unmount and a new mount it is intact, and its vault file decrypts to a
// valid database.
TEST(Mount, SqliteDatabaseStaysIntact) {
  VaultFolder v;
  if (Shell("python3 -c \"import sqlite3\" 2>/dev/null") != 0)
    GTEST_SKIP() << "python3 with sqlite3 is missing";
  MOUNT_OR_SKIP(v);
  WriteFile(v.dir / "fill.py", R"py(import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, value REAL)")
with db:
    db.executemany("INSERT INTO t VALUES (?, ?, ?)", ((i, "row %d" % i * 3, i * 0.5) for i in range(10000)))
for step in range(20):
    with db:
        db.execute("UPDATE t SET value = value + 1, name = name || 'x' WHERE id % 7 = ?", (step % 7,))
        db.execute("DELETE FROM t WHERE id % 97 = ?", (step,))
        db.execute("INSERT INTO t (name, value) VALUES (?, ?)", ("late %d" % step, step))
db.execute("VACUUM")
db.close()
)py");
  WriteFile(v.dir / "check.py", R"py(import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
print(db.execute("PRAGMA integrity_check").fetchone()[0], db.execute("SELECT count(*) FROM t").fetchone()[0])
)py");
  ASSERT_EQ(Shell("python3 " + v.dir / "fill.py" + " " + v.mnt + "/data.db"), 0);
  ASSERT_EQ(v.Unmount().status, 0);
  ASSERT_TRUE(v.MountOrSkip()) << v.skip;
  ASSERT_EQ(Shell("python3 " + v.dir / "check.py" + " " + v.mnt + "/data.db > " + v.dir / "mounted.txt"), 0);
  ASSERT_EQ(v.Unmount().status, 0);
  WriteFile(v.dir / "copy.db", v.Decrypt("data.db"));
  ASSERT_EQ(Shell("python3 " + v.dir / "check.py" + " " + v.dir / "copy.db > " + v.dir / "copy.txt"), 0);
  // 10,000 rows, 20 deleted in each of 20 steps but for the few already gone, 20 added.
  EXPECT_EQ(ReadFile(v.dir / "mounted.txt").substr(0, 3), "ok ");
  EXPECT_EQ(ReadFile(v.dir / "copy.txt"), ReadFile(v.dir / "mounted.txt"));
}

// Everyday tools: a git repository made, committed to and checked on the mount, and a
// tree unpacked with tar equal to its source.
TEST(Mount, GitAndTarWork) {
  VaultFolder v;
  if (Shell("command -v git && command -v tar && command -v diff") != 0)
    GTEST_SKIP() << "git, tar or diff is missing";
  MOUNT_OR_SKIP(v);
  const std::string tree = v.dir / "tree";
  for (const char* folder : {"tree", "tree/a", "tree/a/b", "tree/c"}) mkdir((v.dir / folder).c_str(), 0755);
  for (int i = 0; i < 40; ++i) {
    WriteFile(tree +
                  (i % 3 == 0   ? "/a/b/"
                   : i % 3 == 1 ? "/c/"
                                : "/") +
                  "f" + std::to_string(i),
              PatternBytes(static_cast<size_t>(i) * 5000 + 1, static_cast<uint64_t>(i)));
  }
  chmod((tree + "/c/f1").c_str(), 0700);
  EXPECT_EQ(Shell("cd " + v.dir.path +
                  " && tar cf tree.tar tree && mkdir mnt/unpacked && tar xf tree.tar -C mnt/unpacked"
                  " && diff -r tree mnt/unpacked/tree"),
            0);
  EXPECT_EQ(Shell("cd " + v.mnt + " && mkdir repo && cd repo && git init -q && cp -r " + tree +
                  "/. . && git add -A && git -c user.name=t -c user.email=t@example.org commit -qm first"
                  " && echo more >> f2 && git -c user.name=t -c user.email=t@example.org commit -qam second"
                  " && git gc -q && git fsck --strict 2>&1 && test -z \"$(git status --porcelain)\""),
            0);
}

// --read-only: reading works, every change is refused.
TEST(Mount, ReadOnlyRefusesChanges) {
  VaultFolder v;
  if (!v.Ready()) GTEST_SKIP() << v.skip;
  v.Encrypt("a", "alpha");
  if (!v.MountOrSkip({"--read-only"})) GTEST_SKIP() << v.skip;
  EXPECT_EQ(ReadFile(v.mnt + "/a"), "alpha");
  EXPECT_EQ(open((v.mnt + "/a").c_str(), O_WRONLY), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_NE(mkdir((v.mnt + "/d").c_str(), 0755), 0);
}

// In the foreground the mount ends cleanly, with status 0, on Ctrl-C, SIGTERM or
// fusermount3 -u.
TEST(Mount, ForegroundEndsCleanly) {
  for (const char* how : {"SIGINT", "SIGTERM", "fusermount3 -u"}) {
    SCOPED_TRACE(how);
    VaultFolder v;
    if (!v.Ready()) GTEST_SKIP() << v.skip;
    BackgroundProgram program;
    StartProgram(program, {"mount", "-f", "vault", "mnt", "-p", kPassword}, v.dir.path);
    if (!WaitFor([&] { return Mounted(v.mnt); })) {
      ProgramResult result = FinishProgram(program);
      GTEST_SKIP() << "quillfort mount -f could not mount: " << result.err;
    }
    WriteFile(v.mnt + "/x", "x");
    if (std::string(how) == "SIGINT") {
      SignalProgram(program, SIGINT);
    } else if (std::string(how) == "SIGTERM") {
      SignalProgram(program, SIGTERM);
    } else {
      EXPECT_EQ(Shell("fusermount3 -u " + v.mnt), 0);
    }
    ProgramResult result = FinishProgram(program);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(Mounted(v.mnt));
    EXPECT_EQ(v.Decrypt("x"), "x");
  }
}

// SIGKILL of the mount while a writer is busy: every byte of the file is either its old
// or its new encrypted value, and quillfort unmount clears the stale mount point.
TEST(Mount, KilledServerLeavesEveryByteOldOrNew) {
  VaultFolder v;
  if (!v.Ready()) GTEST_SKIP() << v.skip;
  constexpr size_t kSize = 8 << 20;
  const std::string before = PatternBytes(kSize, 1);
  const std::string after = PatternBytes(kSize, 2);
  v.Encrypt("f", before);
  BackgroundProgram program;
  StartProgram(program, {"mount", "-f", "vault", "mnt", "-p", kPassword}, v.dir.path);
  if (!WaitFor([&] { return Mounted(v.mnt); }))
    GTEST_SKIP() << "quillfort mount -f could not mount: " << FinishProgram(program).err;
  int fd = open((v.mnt + "/f").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  pid_t writer = fork();
  if (writer == 0) {
    // Rewrites the file in uneven pieces until the mount goes away under it.
    for (size_t at = 0;; at = (at + 100003) % kSize) {
      size_t count = std::min<size_t>(300007, kSize - at);
      if (pwrite(fd, after.data() + at, count, static_cast<off_t>(at)) < 0) _exit(0);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  SignalProgram(program, SIGKILL);
  FinishProgram(program);
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  close(fd);
  ProgramResult unmounted = v.Unmount();
  EXPECT_EQ(unmounted.status, 0) << unmounted.err;
  EXPECT_FALSE(Mounted(v.mnt));
  const std::string now = v.Decrypt("f");
  ASSERT_EQ(now.size(), kSize);
  size_t changed = 0;
  for (size_t i = 0; i < kSize; ++i) {
    ASSERT_TRUE(now[i] == before[i] || now[i] == after[i]) << "byte " << i;
    changed += now[i] != before[i];
  }
  EXPECT_GT(changed, 0u);
}

// A full disk under the vault: the writer gets ENOSPC, and files already written keep
// every byte.
TEST(Mount, FullDiskGivesNoSpaceAndKeepsWhatWasWritten) {
  VaultFolder v;
  if (!v.Ready()) GTEST_SKIP() << v.skip;
  TestMount tmpfs;
  if (!MountTinyTmpfs(tmpfs, v.vault, 4 << 20)) GTEST_SKIP() << tmpfs.error;
  const std::string kept = PatternBytes(1 << 20, 5);
  v.Encrypt("kept", kept);
  if (!v.MountOrSkip()) GTEST_SKIP() << v.skip;
  int fd = open((v.mnt + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const std::string piece = PatternBytes(100000, 6);
  int error = 0;
  for (int i = 0; i < 100 && error == 0; ++i) {
    if (write(fd, piece.data(), piece.size()) < 0) error = errno;
  }
  close(fd);
  EXPECT_EQ(error, ENOSPC);
  // Past the end of a file, the same.
  fd = open((v.mnt + "/kept").c_str(), O_WRONLY);
  EXPECT_EQ(pwrite(fd, piece.data(), piece.size(), 3 << 20), -1);
  EXPECT_EQ(errno, ENOSPC);
  close(fd);
  EXPECT_TRUE(ReadFile(v.mnt + "/kept") == kept);
  ASSERT_EQ(v.Unmount().status, 0);
  EXPECT_TRUE(v.Decrypt("kept") == kept);
}

// A file of the vault that cannot be read gives the reader EIO, never other bytes.
TEST(Mount, UnreadableFileGivesInputOutputError) {
  VaultFolder v;
  if (!v.Ready()) GTEST_SKIP() << v.skip;
  if (Shell("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is missing";
  v.Encrypt("a", PatternBytes(50000));
  BackgroundProgram program;
  StartProgram(program, {"mount", "-f", "vault", "mnt", "-p", kPassword}, v.dir.path);
  if (!WaitFor([&] { return Mounted(v.mnt); }))
    GTEST_SKIP() << "quillfort mount -f could not mount: " << FinishProgram(program).err;
  // Every read of the server fails with EIO while strace holds it.
  std::vector<std::string> words = {"strace",
                                    "-f",
                                    "-qq",
                                    "-o",
                                    "/dev/null",
                                    "-e",
                                    "trace=pread64",
                                    "-e",
                                    "inject=pread64:error=EIO",
                                    "-p",
                                    std::to_string(program.pid)};
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t tracer = fork();
  if (tracer == 0) {
    execvp("strace", argv.data());
    _exit(127);
  }
  const std::string status = "/proc/" + std::to_string(program.pid) + "/status";
  bool traced = WaitFor([&] { return ReadFile(status).find("TracerPid:\t0\n") == std::string::npos; }, 10);
  if (!traced) {
    kill(tracer, SIGKILL);
    waitpid(tracer, nullptr, 0);
    GTEST_SKIP() << "strace could not attach to the mount";
  }
  int fd = open((v.mnt + "/a").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buffer[4096];
  EXPECT_EQ(read(fd, buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EIO);
  close(fd);
  kill(tracer, SIGTERM);  // detaches
  waitpid(tracer, nullptr, 0);
  EXPECT_TRUE(ReadFile(v.mnt + "/a") == PatternBytes(50000));
}

}  // namespace
