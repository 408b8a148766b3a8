// SPDX-License-Identifier: Apache-2.0
// The mount's parts that need no FUSE: plain bytes in and out of an encrypted file at
// any offset, and the vault's password file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "mount/plain_io.h"
#include "mount/vault_password.h"
#include "run_program.h"

namespace {

struct Key {
  qf_key* key = nullptr;
  Key() { qf_key_new("io password", 11, &key); }
  ~Key() { qf_key_free(key); }
};

std::string Encrypted(const qf_key* key, std::string plain) {
  qf_transform(key, QF_ENCRYPT, 0, plain.data(), plain.size());
  return plain;
}

// Every change through plain_io leaves exactly the encryption of the same change made
// to a plain string: writes inside, across and past the end (the gap reads as zeros),
// cuts, extensions and zeroed ranges.
TEST(PlainIo, ChangesEncryptTheSameBytesAsTheWholeFile) {
  Key key;
  ScratchFolder dir;
  std::string plain = PatternBytes(20000, 4);
  WriteFile(dir / "f", Encrypted(key.key, plain));
  int fd = open((dir / "f").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  std::mt19937_64 random(1);
  for (int i = 0; i < 400; ++i) {
    SCOPED_TRACE(i);
    uint64_t offset = random() % (plain.size() + 30000);
    size_t length = 1 + random() % 40000;
    switch (random() % 4) {
      case 0: {
        std::string bytes = PatternBytes(length, random());
        std::string data = bytes;
        ASSERT_EQ(WritePlain(key.key, fd, data.data(), data.size(), offset), static_cast<ssize_t>(length));
        if (plain.size() < offset + length) plain.resize(offset + length, '\0');
        plain.replace(offset, length, bytes);
        break;
      }
      case 1:
        ASSERT_EQ(ResizePlain(key.key, fd, offset), 0);
        plain.resize(offset, '\0');
        break;
      case 2:
        ASSERT_EQ(ZeroPlain(key.key, fd, offset, length), 0);
        if (plain.size() < offset + length) plain.resize(offset + length, '\0');
        plain.replace(offset, length, std::string(length, '\0'));
        break;
      default: {
        std::string got(length, '\0');
        ssize_t count = ReadPlain(key.key, fd, got.data(), length, offset);
        ASSERT_GE(count, 0);
        got.resize(static_cast<size_t>(count));
        ASSERT_TRUE(got == (offset < plain.size() ? plain.substr(offset, length) : ""));
      }
    }
  }
  close(fd);
  ASSERT_TRUE(ReadFile(dir / "f") == Encrypted(key.key, plain));
}

// A read error reaches the reader as EIO; a write error as the system's error.
TEST(PlainIo, ErrorsComeBackAsErrno) {
  Key key;
  char buffer[16] = {};
  EXPECT_EQ(ReadPlain(key.key, -1, buffer, sizeof buffer, 0), -EIO);
  ScratchFolder dir;
  WriteFile(dir / "f", "0123456789");
  int fd = open((dir / "f").c_str(), O_RDONLY);
  EXPECT_EQ(WritePlain(key.key, fd, buffer, sizeof buffer, 0), -EBADF);
  close(fd);
}

// The vault file: written at the first mount (0600, an Argon2id hash, no temporary
// left), the same password then taken and any other refused; a file that holds no
// hash is damaged, and without `remember` nothing is written.
TEST(VaultPasswordFile, RemembersTheFirstPassword) {
  ScratchFolder dir;
  int vault = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(vault, 0);
  EXPECT_EQ(CheckVaultPassword(vault, "first", false).outcome, VaultPassword::notWritten);
  EXPECT_TRUE(ListFolder(dir.path).empty());
  EXPECT_EQ(CheckVaultPassword(vault, "first", true).outcome, VaultPassword::remembered);
  EXPECT_EQ(ListFolder(dir.path), std::vector<std::string>{".quillfort-vault"});
  struct stat st {};
  ASSERT_EQ(stat((dir / ".quillfort-vault").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string hash = ReadFile(dir / ".quillfort-vault");
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
  EXPECT_EQ(hash.find("first"), std::string::npos);
  struct Case {
    std::string password;
    VaultPassword outcome;
  };
  for (const Case& c : {Case{"first", VaultPassword::matches}, Case{"First", VaultPassword::wrong},
                        Case{"first ", VaultPassword::wrong}, Case{"firs", VaultPassword::wrong}}) {
    EXPECT_EQ(CheckVaultPassword(vault, c.password, true).outcome, c.outcome) << c.password;
  }
  EXPECT_EQ(ReadFile(dir / ".quillfort-vault"), hash);
  for (const std::string& damaged : {std::string(""), std::string("first\n"), std::string(5000, '$')}) {
    WriteFile(dir / ".quillfort-vault", damaged);
    EXPECT_EQ(CheckVaultPassword(vault, "first", true).outcome, VaultPassword::damaged);
  }
  close(vault);
}

}  // namespace
