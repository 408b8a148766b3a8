// SPDX-License-Identifier: Apache-2.0
// libquillfort through its C interface: the bytes of any range at any offset, descriptors,
// files as the program writes them, many threads on one key, and what the shared
// library exports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "background_program.h"
#include "engine/file_io.h"
#include "engine/transform.h"
#include "expected_bytes.h"
#include "lib/quillfort.h"
#include "reference_cipher.h"
#include "run_program.h"

namespace {

// The library's keys and the program runs in ProgramWrites share this password, so their outputs
// can be compared byte for byte.
const std::string kPassword = "library password";

using KeyPointer = std::unique_ptr<qf_key, decltype(&qf_key_free)>;

// Wraps the key so qf_key_free runs when the pointer leaves scope. A failed qf_key_new is recorded
// and does not stop the test, and the pointer then holds whatever the call left in `key`.
KeyPointer MakeKey(std::string_view password) {
  qf_key* key = nullptr;
  EXPECT_EQ(qf_key_new(password.data(), password.size(), &key), QF_OK) << password;
  return {key, qf_key_free};
}

// `data` transformed by the library as the bytes at `offset`, from a buffer that
// starts `misalign` bytes past an allocation.
std::string LibraryAt(const qf_key* key, int direction, uint64_t offset, const std::string& data,
                      size_t misalign = 0) {
  // The 64 spare bytes keep data in bounds for every start from 0 to 63. For example, a misalign
  // of 70 starts the data 6 bytes in.
  std::vector<char> buffer(data.size() + 64);
  char* start = buffer.data() + misalign % 64;
  std::copy(data.begin(), data.end(), start);
  // Transforms in place. The offset picks the keystream position, so the result depends on
  // `offset` and not on where the buffer sits.
  qf_transform(key, direction, offset, start, data.size());
  return {start, data.size()};
}

// The same by the byte-by-byte reference cipher.
std::string ReferenceAt(ReferenceCipher& reference, bool decrypt, uint64_t offset, std::string data) {
  // The reference keeps its position between calls, so it must be sought to `offset` before every
  // range.
  ReferenceSeek(reference, offset);
  ReferenceTransform(reference, decrypt, reinterpret_cast<uint8_t*>(data.data()), data.size());
  return data;
}

// What `quillfort e|d -p PASSWORD -i INPUT -o OUTPUT` writes, run in `dir`.
std::string ProgramWrites(const ScratchFolder& dir, const std::string& command, const std::string& input) {
  // Output goes to a file named "program" in `dir`, which is why later folder listings include
  // "program".
  ProgramResult result = RunProgram({command, "-p", kPassword, "-i", input, "-o", "program"}, dir.path);
  EXPECT_EQ(result.status, 0) << result.err;
  return ReadFile(dir / "program");
}

TEST(LibraryKey, KeysEveryPasswordTheProgramTakesAndNothingElse) {
  // `key` starts pointing at this local, so the test can see that every refused call clears the
  // output to nullptr.
  int sentinel = 0;
  struct Case {
    const char* name;
    const void* password;
    size_t length;
    int status;
  } cases[] = {
      {"empty", "", 0, QF_E_PASSWORD_INVALID},
      {"null and empty", nullptr, 0, QF_E_PASSWORD_INVALID},
      {"null with a length", nullptr, 3, QF_E_ARGUMENT},
      {"zero byte inside", "a\0b", 3, QF_E_PASSWORD_INVALID},
      {"zero byte last", "abc", 4, QF_E_PASSWORD_INVALID},
      // Refused by its length alone: the bytes are never read.
      {"longer than 2^31 bytes", "x", (size_t(1) << 31) + 1, QF_E_PASSWORD_INVALID},
      {"refused by the cipher", "wrap790", 7, QF_E_PASSWORD_REFUSED},
      {"one byte", "x", 1, QF_OK},
      {"bytes above 127", "\x80\xff\x01\x7f", 4, QF_OK},
      {"longer than the key schedule's slack",
       "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrst!", 67, QF_OK},
  };
  const std::string plain = PatternBytes(10000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* key = reinterpret_cast<qf_key*>(&sentinel);
    ASSERT_EQ(qf_key_new(c.password, c.length, &key), c.status);
    if (c.status != QF_OK) {
      EXPECT_EQ(key, nullptr);
      continue;
    }
    KeyPointer owned(key, qf_key_free);
    // Built only for accepted cases, so the huge length of the refused case is never used to read
    // memory.
    std::string password(static_cast<const char*>(c.password), c.length);
    EXPECT_EQ(LibraryAt(key, QF_ENCRYPT, 0, plain), Encrypted(plain, password));
  }
  // A null output pointer is an argument error, while a null key given to qf_key_free is accepted.
  EXPECT_EQ(qf_key_new("pw", 2, nullptr), QF_E_ARGUMENT);
  qf_key_free(nullptr);
}

TEST(LibraryStatus, EveryStatusHasALineOfItsOwn) {
  std::set<std::string> seen;
  // Each status must have text that is non-empty, holds no newline and differs from the text of
  // every other status.
  for (int status = QF_OK; status <= QF_E_ARGUMENT; ++status) {
    std::string text = qf_status_text(status);
    EXPECT_FALSE(text.empty()) << status;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_TRUE(seen.insert(text).second) << "said twice: " << text;
  }
  // Codes outside the range still get non-null text, and it must not match the text of any real
  // status.
  for (int unknown : {-1, QF_E_ARGUMENT + 1, 1000}) {
    ASSERT_NE(qf_status_text(unknown), nullptr);
    EXPECT_EQ(seen.count(qf_status_text(unknown)), 0u);
  }
  EXPECT_STREQ(qf_version(), QUILLFORT_VERSION);
}

// Any range of a file, transformed on its own at its offset, is that range of the whole
// file's transform: across keystream restarts, from unaligned buffers, both directions.
TEST(LibraryTransform, AnyRangeIsThatRangeOfTheWholeFile) {
  // 5 * 8192 + 333 = 41293 bytes, so the file crosses restarts at 8192, 16384, 24576, 32768 and
  // 40960.
  const std::string plain = PatternBytes(5 * 8192 + 333, 4);
  std::mt19937_64 random(7);
  for (const std::string& password :
       std::vector<std::string>{"x", "pw", "correct horse battery staple", std::string(70, 'k') + "!"}) {
    SCOPED_TRACE(password);
    KeyPointer key = MakeKey(password);
    const std::string whole = Encrypted(plain, password);
    for (int i = 0; i < 300; ++i) {
      // Every other range starts just before a restart; lengths from none to most of the file.
      uint64_t start = i % 2 ? (random() % 5 + 1) * 8192 - random() % 16 : random() % plain.size();
      // When i is not a multiple of 3, lengths are capped at 300 bytes. Otherwise they may run to
      // the end of the file. The chosen length ranges from 0 to `longest` inclusive.
      uint64_t longest = std::min<uint64_t>(plain.size() - start, i % 3 ? 300 : plain.size());
      size_t length = size_t(random() % (longest + 1));
      SCOPED_TRACE(testing::Message() << "bytes " << start << " + " << length);
      // Misalignments i and i + 1 move the two buffers through different positions within 64
      // bytes.
      ASSERT_EQ(LibraryAt(key.get(), QF_ENCRYPT, start, plain.substr(start, length), i),
                whole.substr(start, length));
      ASSERT_EQ(LibraryAt(key.get(), QF_DECRYPT, start, whole.substr(start, length), i + 1),
                plain.substr(start, length));
    }
  }
}

// Offsets no test file reaches, against the reference: across 2^32, far up, and
// ranges that end at the last byte a 64-bit offset can name.
TEST(LibraryTransform, FarOffsetsMatchTheReference) {
  constexpr uint64_t kLast = ~uint64_t(0);  // offset + length may reach it
  struct Range {
    uint64_t offset;
    size_t length;
  };
  std::vector<Range> ranges = {
      {(uint64_t(1) << 32) - 100, 300},
      {(uint64_t(1) << 32) - 2 * 8192 - 5, 20000},
      {(uint64_t(1) << 33) + 8190, 5},
      {(uint64_t(1) << 63) + 12345, 9000},
      {kLast - 1, 1},
      {kLast - 100, 100},
      {kLast - 9000, 9000},
      {kLast - 8192 - 3, 8192},
  };
  std::mt19937_64 random(11);
  for (int i = 0; i < 40; ++i) {
    // Keeps offset below kLast - length, so offset + length never passes the largest 64-bit value.
    size_t length = size_t(random() % 3000);
    ranges.push_back({random() % (kLast - length), length});
  }
  for (const std::string& password :
       std::vector<std::string>{"pw", std::string("\x80\xff\x01\x7f", 4), std::string(70, 'k') + "!"}) {
    SCOPED_TRACE(password);
    KeyPointer key = MakeKey(password);
    ReferenceCipher reference;
    ASSERT_TRUE(ReferenceSetPassword(reference, password));
    for (const Range& range : ranges) {
      SCOPED_TRACE(testing::Message() << "bytes " << range.offset << " + " << range.length);
      // The pattern is seeded by the offset, so each range gets different plaintext.
      const std::string plain = PatternBytes(range.length, range.offset);
      const std::string encrypted = ReferenceAt(reference, false, range.offset, plain);
      // The length doubles as the misalignment, so buffer alignment varies from range to range as
      // well.
      ASSERT_EQ(LibraryAt(key.get(), QF_ENCRYPT, range.offset, plain, range.length), encrypted);
      ASSERT_EQ(LibraryAt(key.get(), QF_DECRYPT, range.offset, encrypted), plain);
    }
  }
}

TEST(LibraryDescriptors, FilesAndPipesGetTheProgramsBytes) {
  ScratchFolder dir;
  // 2 MiB + 4321 bytes, large enough that the descriptor path needs many reads and writes.
  const std::string plain = PatternBytes(2 * 1024 * 1024 + 4321, 3);
  WriteFile(dir / "plain", plain);
  // The program's own encryption is the expected output for every descriptor case below.
  const std::string program = ProgramWrites(dir, "e", "plain");
  KeyPointer key = MakeKey(kPassword);

  // A file read from where its descriptor stands, with the keystream of that offset.
  for (uint64_t start : {uint64_t(0), uint64_t(1), uint64_t(8191), uint64_t(1000003)}) {
    SCOPED_TRACE(start);
    // The descriptor starts `start` bytes into the file, and the same number is passed as the
    // keystream offset. The output must therefore equal the program's output from `start` on.
    FileHandle source(open((dir / "plain").c_str(), O_RDONLY));
    ASSERT_EQ(lseek(source.fd, off_t(start), SEEK_SET), off_t(start));
    FileHandle target(open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    uint64_t bytes = 0;
    ASSERT_EQ(qf_transform_fd(key.get(), QF_ENCRYPT, source.fd, target.fd, start, &bytes), QF_OK);
    EXPECT_EQ(bytes, plain.size() - start);
    EXPECT_EQ(ReadFile(dir / "out"), program.substr(start));
    // Both descriptors stay open, each at its end.
    EXPECT_EQ(lseek(source.fd, 0, SEEK_CUR), off_t(plain.size()));
    // The target was opened empty and received plain.size() - start bytes.
    EXPECT_EQ(lseek(target.fd, 0, SEEK_CUR), off_t(plain.size() - start));
  }

  // Pipes on both sides, fed and drained in odd pieces by threads of their own.
  int in[2];
  // Descriptors for both ends of both pipes are wrapped in FileHandle so they are closed even when
  // an assertion returns early.
  int out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  FileHandle inRead(in[0]), inWrite(in[1]), outRead(out[0]), outWrite(out[1]);
  std::string drained;
  {
    // Piece sizes run 1000, 7000, 49000, 62996 and so on (each one times 7, modulo 70001). The
    // last piece is cut to whatever remains.
    std::jthread feeder([&] {
      // A reader that stops early makes a write fail with EPIPE here, not end the test.
      sigset_t pipeSignal;
      sigemptyset(&pipeSignal);
      sigaddset(&pipeSignal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
      for (size_t done = 0, piece = 1000; done < program.size(); done += piece, piece = piece * 7 % 70001) {
        if (!WriteFull(inWrite.fd, program.data() + done, std::min(piece, program.size() - done))) break;
      }
      // Closing the write end gives qf_transform_fd end of input. Without it the decrypting call
      // would wait forever.
      inWrite.Close();
    });
    // Reads until end of file, which comes only once outWrite is closed after the transform
    // returns.
    std::jthread drainer([&] {
      char buffer[5000];
      for (ssize_t n; (n = ReadSome(outRead.fd, buffer, sizeof buffer)) > 0;)
        drained.append(buffer, size_t(n));
    });
    uint64_t bytes = 0;
    // Decrypting the program's ciphertext at offset 0 must give back the plaintext.
    EXPECT_EQ(qf_transform_fd(key.get(), QF_DECRYPT, inRead.fd, outWrite.fd, 0, &bytes), QF_OK);
    EXPECT_EQ(bytes, plain.size());
    inRead.Close();
    // Closing these lets the drainer finish. Both jthreads join when the block ends, so `drained`
    // is complete before it is compared.
    outWrite.Close();
  }
  EXPECT_TRUE(drained == plain) << "pipe to pipe: " << drained.size() << " bytes";
}

TEST(LibraryDescriptors, FailuresAreStatusesAndLeaveTheDescriptorsOpen) {
  ScratchFolder dir;
  WriteFile(dir / "plain", "a few bytes");
  KeyPointer key = MakeKey(kPassword);
  FileHandle readable(open((dir / "plain").c_str(), O_RDONLY));
  FileHandle writable(open((dir / "out").c_str(), O_WRONLY | O_CREAT, 0600));
  FileHandle outReadable(open((dir / "out").c_str(), O_RDONLY));
  FileHandle folder(open(dir.path.c_str(), O_RDONLY | O_DIRECTORY));
  // Opens "plain" for writing only, as a source that cannot be read and as a target that is the
  // source's own file.
  FileHandle sameFile(open((dir / "plain").c_str(), O_WRONLY | O_APPEND));
  struct Case {
    const char* name;
    const qf_key* key;
    int direction;
    int source;
    int target;
    int status;
    int error;
  } cases[] = {
      {"source not open", key.get(), QF_ENCRYPT, 999, writable.fd, QF_E_SOURCE_READ, EBADF},
      {"source open for writing only", key.get(), QF_ENCRYPT, sameFile.fd, writable.fd, QF_E_SOURCE_READ,
       EBADF},
      {"source a folder", key.get(), QF_DECRYPT, folder.fd, writable.fd, QF_E_SOURCE_READ, EISDIR},
      {"target not open", key.get(), QF_ENCRYPT, readable.fd, -1, QF_E_TARGET_WRITE, EBADF},
      {"target open for reading only", key.get(), QF_ENCRYPT, readable.fd, outReadable.fd, QF_E_TARGET_WRITE,
       EBADF},
      {"target the source's own file", key.get(), QF_ENCRYPT, readable.fd, sameFile.fd, QF_E_SAME_FILE, 0},
      {"no key", nullptr, QF_ENCRYPT, readable.fd, writable.fd, QF_E_ARGUMENT, EINVAL},
      {"unknown direction", key.get(), 2, readable.fd, writable.fd, QF_E_ARGUMENT, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at 99 so that each failure can be seen resetting the count to 0.
    uint64_t bytes = 99;
    // Cleared first, so an expected error of 0 shows the call left errno untouched.
    errno = 0;
    EXPECT_EQ(qf_transform_fd(c.key, c.direction, c.source, c.target, 0, &bytes), c.status);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(bytes, 0u);
  }
  // F_GETFD fails with -1 only on a closed descriptor, so this checks that no failing call closed
  // any of them.
  for (int fd : {readable.fd, outReadable.fd, writable.fd, folder.fd, sameFile.fd}) {
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << fd;
  }
  // No case wrote a byte to the target or changed the source.
  EXPECT_EQ(ReadFile(dir / "out"), "");
  EXPECT_EQ(ReadFile(dir / "plain"), "a few bytes");
}

// Sizes for both engines: nothing, one serial run, and one worker per processor.
TEST(LibraryFiles, WriteWhatTheProgramWrites) {
  KeyPointer key = MakeKey(kPassword);
  // An empty file, one serial run, and a file just over the parallel threshold.
  for (uint64_t size : {uint64_t(0), uint64_t(300000), kParallelThreshold + 4097}) {
    SCOPED_TRACE(size);
    ScratchFolder dir;
    if (size >= kParallelThreshold) {
      // Sparse, so the large case costs no disk writes. Its content is all zero bytes.
      MakeSparseFile(dir / "plain", size);
    } else {
      WriteFile(dir / "plain", PatternBytes(size, size));
    }
    // A mode other than the default, so the comparison at the end shows the mode was carried over
    // to the output.
    ASSERT_EQ(chmod((dir / "plain").c_str(), 0640), 0);
    const std::string program = ProgramWrites(dir, "e", "plain");
    uint64_t bytes = 99;
    ASSERT_EQ(qf_transform_file(key.get(), QF_ENCRYPT, (dir / "plain").c_str(), (dir / "library").c_str(), 0,
                                &bytes),
              QF_OK);
    EXPECT_EQ(bytes, size);
    EXPECT_TRUE(ReadFile(dir / "library") == program) << "the program's output differs";
    // Decrypts the library's own output with QF_SYNC, so the synced path is checked to give the
    // source back.
    ASSERT_EQ(qf_transform_file(key.get(), QF_DECRYPT, (dir / "library").c_str(), (dir / "back").c_str(),
                                QF_SYNC, nullptr),
              QF_OK);
    EXPECT_TRUE(ReadFile(dir / "back") == ReadFile(dir / "plain")) << "decrypting does not give the source";
    struct stat library {};
    struct stat fromProgram {};
    ASSERT_EQ(stat((dir / "library").c_str(), &library), 0);
    ASSERT_EQ(stat((dir / "program").c_str(), &fromProgram), 0);
    EXPECT_EQ(library.st_mode, fromProgram.st_mode);
    // Exactly these four names: neither call left a temporary file behind.
    EXPECT_EQ(FolderTree(dir.path), (std::vector<std::string>{"back", "library", "plain", "program"}));
  }
}

// Each call writes where its paths name at that call: after the caller changes its
// working folder, or replaces a folder by another of the same name.
TEST(LibraryFiles, PathsAreReadAgainAtEachCall) {
  KeyPointer key = MakeKey(kPassword);
  ScratchFolder first;
  ScratchFolder second;
  WriteFile(first / "plain", "one");
  WriteFile(second / "plain", "two");
  const std::filesystem::path previous = std::filesystem::current_path();
  for (const ScratchFolder* dir : {&first, &second}) {
    // Relative paths must resolve against the working folder current at each call.
    std::filesystem::current_path(dir->path);
    EXPECT_EQ(qf_transform_file(key.get(), QF_ENCRYPT, "plain", "copy", 0, nullptr), QF_OK);
  }
  std::filesystem::current_path(previous);
  // Only the second folder is checked here. The first folder's "copy" shows up in the listing at
  // the end.
  EXPECT_EQ(FolderTree(second.path), (std::vector<std::string>{"copy", "plain"}));

  ASSERT_EQ(mkdir((first / "out").c_str(), 0755), 0);
  EXPECT_EQ(qf_transform_file(key.get(), QF_ENCRYPT, (first / "plain").c_str(), (first / "out/a").c_str(), 0,
                              nullptr),
            QF_OK);
  // The old "out" folder now lives on as "old", and a new folder takes its name, so the next call
  // must write into the new one.
  ASSERT_EQ(rename((first / "out").c_str(), (first / "old").c_str()), 0);
  ASSERT_EQ(mkdir((first / "out").c_str(), 0755), 0);
  EXPECT_EQ(qf_transform_file(key.get(), QF_ENCRYPT, (first / "plain").c_str(), (first / "out/b").c_str(), 0,
                              nullptr),
            QF_OK);
  // "a" moved with the renamed folder, and "b" landed in the folder that now bears the name.
  EXPECT_EQ(FolderTree(first.path),
            (std::vector<std::string>{"copy", "old/", "old/a", "out/", "out/b", "plain"}));
}

// What each call may refuse, and what it leaves: nothing new on a failure, an existing
// target as it was, a source that is never touched.
TEST(LibraryFiles, RefusalsLeaveEverythingAsItWas) {
  KeyPointer key = MakeKey(kPassword);
  const std::string plain = PatternBytes(70000, 5);
  const std::string encrypted = Encrypted(plain, kPassword);
  const std::string old = "the old content";
  enum Holds { nothing, oldContent, newContent };
  struct Case {
    const char* name;
    // In the expected trees a trailing "@" marks a symbolic link and a trailing "/" marks a
    // folder.
    std::function<void(const ScratchFolder&)> prepare;  // beside "plain"
    const char* source;
    const char* target;
    unsigned flags;
    int status;
    int error;
    std::vector<std::string> tree;
    Holds out;  // what "out" holds afterwards
  };
  // Puts the old content at "out" before the call, for the cases that start with an existing
  // target.
  auto existing = [&](const ScratchFolder& dir) { WriteFile(dir / "out", old); };
  auto none = [](const ScratchFolder&) {};
  const std::vector<Case> cases = {
      {"new target", none, "plain", "out", 0, QF_OK, 0, {"out", "plain"}, newContent},
      {"existing target",
       existing,
       "plain",
       "out",
       0,
       QF_E_TARGET_EXISTS,
       EEXIST,
       {"out", "plain"},
       oldContent},
      {"existing target replaced",
       existing,
       "plain",
       "out",
       QF_REPLACE,
       QF_OK,
       0,
       {"out", "plain"},
       newContent},
      {"existing target replaced and synced",
       existing,
       "plain",
       "out",
       QF_REPLACE | QF_SYNC,
       QF_OK,
       0,
       {"out", "plain"},
       newContent},
      {"link to an existing target",
       [&](const ScratchFolder& dir) {
         // "alias" is a symbolic link to "out", which already holds the old content.
         existing(dir);
         ASSERT_EQ(symlink("out", (dir / "alias").c_str()), 0);
       },
       "plain",
       "alias",
       0,
       QF_E_TARGET_EXISTS,
       EEXIST,
       {"alias@", "out", "plain"},
       oldContent},
      {"link to an existing target replaced",
       [&](const ScratchFolder& dir) {
         existing(dir);
         ASSERT_EQ(symlink("out", (dir / "alias").c_str()), 0);
       },
       "plain",
       "alias",
       QF_REPLACE,
       QF_OK,
       0,
       {"alias@", "out", "plain"},
       newContent},
      {"the source itself", none, "plain", "plain", 0, QF_E_SAME_FILE, 0, {"plain"}, nothing},
      {"the source itself, to be replaced",
       none,
       "plain",
       "plain",
       QF_REPLACE,
       QF_E_SAME_FILE,
       0,
       {"plain"},
       nothing},
      {"a hard link of the source",
       [](const ScratchFolder& dir) { ASSERT_EQ(link((dir / "plain").c_str(), (dir / "twin").c_str()), 0); },
       "plain",
       "twin",
       QF_REPLACE,
       QF_E_SAME_FILE,
       0,
       {"plain", "twin"},
       nothing},
      {"a link to the source",
       [](const ScratchFolder& dir) { ASSERT_EQ(symlink("plain", (dir / "alias").c_str()), 0); },
       "plain",
       "alias",
       QF_REPLACE,
       QF_E_SAME_FILE,
       0,
       {"alias@", "plain"},
       nothing},
      {"missing source", none, "absent", "out", 0, QF_E_SOURCE_OPEN, ENOENT, {"plain"}, nothing},
      {"source a folder",
       [](const ScratchFolder& dir) { ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0); },
       "sub",
       "out",
       0,
       QF_E_SOURCE_OPEN,
       0,
       {"plain", "sub/"},
       nothing},
      {"target in a missing folder",
       none,
       "plain",
       "nowhere/out",
       0,
       QF_E_TARGET_OPEN,
       ENOENT,
       {"plain"},
       nothing},
      {"target a folder",
       [](const ScratchFolder& dir) { ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0); },
       "plain",
       "sub",
       QF_REPLACE,
       QF_E_TARGET_OPEN,
       EISDIR,
       {"plain", "sub/"},
       nothing},
      {"target named with a slash at its end",
       none,
       "plain",
       "out/",
       0,
       QF_E_TARGET_OPEN,
       ENOENT,
       {"plain"},
       nothing},
      {"unknown flag", none, "plain", "out", 4, QF_E_ARGUMENT, EINVAL, {"plain"}, nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    WriteFile(dir / "plain", plain);
    // Every case starts from a fresh folder that holds only "plain", plus what `prepare` adds.
    c.prepare(dir);
    uint64_t bytes = 99;
    errno = 0;
    EXPECT_EQ(qf_transform_file(key.get(), QF_ENCRYPT, (dir / c.source).c_str(), (dir / c.target).c_str(),
                                c.flags, &bytes),
              c.status);
    // errno is checked only for failures, since a successful call may leave any value there.
    if (c.status != QF_OK) {
      EXPECT_EQ(errno, c.error);
    }
    // The count is the whole file on success and reset to 0 on any failure.
    EXPECT_EQ(bytes, c.status == QF_OK ? plain.size() : 0u);
    EXPECT_EQ(FolderTree(dir.path), c.tree);
    EXPECT_TRUE(ReadFile(dir / "plain") == plain) << "the source changed";
    // A case that writes nothing to "out" checks no content there.
    if (c.out != nothing) {
      EXPECT_TRUE(ReadFile(dir / "out") == (c.out == oldContent ? old : encrypted));
    }
  }

  // Missing arguments.
  ScratchFolder dir;
  // Every argument error below must leave no file behind: the folder still holds only "plain".
  WriteFile(dir / "plain", plain);
  const std::string source = dir / "plain";
  const std::string target = dir / "out";
  EXPECT_EQ(qf_transform_file(nullptr, QF_ENCRYPT, source.c_str(), target.c_str(), 0, nullptr),
            QF_E_ARGUMENT);
  // 7 is neither QF_ENCRYPT nor QF_DECRYPT, so the direction is refused.
  EXPECT_EQ(qf_transform_file(key.get(), 7, source.c_str(), target.c_str(), 0, nullptr), QF_E_ARGUMENT);
  EXPECT_EQ(qf_transform_file(key.get(), QF_ENCRYPT, nullptr, target.c_str(), 0, nullptr), QF_E_ARGUMENT);
  EXPECT_EQ(qf_transform_file(key.get(), QF_ENCRYPT, source.c_str(), nullptr, 0, nullptr), QF_E_ARGUMENT);
  EXPECT_EQ(FolderTree(dir.path), std::vector<std::string>{"plain"});
}

// One key, many threads at once: ranges, descriptors and whole files. The ThreadSanitizer
// stage runs this too.
TEST(LibraryThreads, ShareOneKey) {
  KeyPointer key = MakeKey(kPassword);
  const std::string plain = PatternBytes(3 * 8192 + 77, 9);
  const std::string whole = Encrypted(plain, kPassword);
  ScratchFolder dir;
  WriteFile(dir / "plain", plain);
  // Atomic because all eight threads count into it at once.
  std::atomic<int> mismatches{0};
  {
    constexpr int kThreads = 8;
    std::vector<std::jthread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      // `t` is copied into each thread, so each seeds its own generator and writes its own file
      // names.
      threads.emplace_back([&, t] {
        std::mt19937_64 random{uint64_t(t)};
        for (int i = 0; i < 200; ++i) {
          uint64_t start = random() % plain.size();
          // The length runs from 0 to the bytes left after `start`, so the range never passes the
          // end of the file.
          size_t length = size_t(random() % (plain.size() - start + 1));
          if (LibraryAt(key.get(), QF_ENCRYPT, start, plain.substr(start, length)) !=
              whole.substr(start, length)) {
            ++mismatches;
          }
        }
        // A separate target per thread, so the threads never race for one name.
        std::string target = dir / ("file" + std::to_string(t));
        if (qf_transform_file(key.get(), QF_ENCRYPT, (dir / "plain").c_str(), target.c_str(), 0, nullptr) !=
                QF_OK ||
            ReadFile(target) != whole) {
          ++mismatches;
        }
        FileHandle source(open((dir / "plain").c_str(), O_RDONLY));
        // Each thread writes to its own file, opened without O_TRUNC because the file starts out
        // new.
        FileHandle out(open((dir / ("fd" + std::to_string(t))).c_str(), O_WRONLY | O_CREAT, 0600));
        if (qf_transform_fd(key.get(), QF_ENCRYPT, source.fd, out.fd, 0, nullptr) != QF_OK ||
            ReadFile(dir / ("fd" + std::to_string(t))) != whole) {
          ++mismatches;
        }
      });
    }
  }
  // Read after the block ends, when every jthread has joined.
  EXPECT_EQ(mismatches.load(), 0);
}

std::set<std::string> DeclaredFunctions() {
  std::string header = ReadFile(QUILLFORT_PUBLIC_HEADER);
  std::set<std::string> names;
  // Matches every qf_ name followed by optional space and an opening parenthesis, and keeps the
  // name.
  std::regex declaration(R"(\b(qf_\w+)\s*\()");
  for (std::sregex_iterator it(header.begin(), header.end(), declaration), end; it != end; ++it) {
    names.insert((*it)[1].str());
  }
  return names;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Collects everything the command writes to standard output. It returns an empty string if popen
// fails.
std::string CommandOutput(const std::string& command) {
  std::string text;
  if (FILE* output = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, output)) > 0;) text.append(buffer, n);
    pclose(output);
  }
  return text;
}

// The defined dynamic symbols, without their version; the version node itself (an
// absolute symbol) is no function.
std::set<std::string> ExportedSymbols(const std::string& library) {
  std::istringstream listing(CommandOutput("nm -D --defined-only " + Quoted(library)));
  std::set<std::string> names;
  std::string value, type, name;
  // Each listing line is read as three fields: value, type and name. Text after "@" is cut off the
  // name, and symbols of type "A" are skipped.
  while (listing >> value >> type >> name) {
    if (type != "A") names.insert(name.substr(0, name.find('@')));
  }
  return names;
}

TEST(LibraryInterface, SharedLibraryExportsExactlyTheHeadersFunctions) {
  std::set<std::string> declared = DeclaredFunctions();
  // An unreadable header gives an empty set, which this assertion catches before the comparison.
  ASSERT_EQ(declared.count("qf_transform_file"), 1u) << "the header was not read";
  // Set equality fails both on a function that is declared but not exported and on an exported
  // symbol that is not declared.
  EXPECT_EQ(ExportedSymbols(QUILLFORT_SHARED_LIBRARY), declared);
  // The shared library must carry the soname libquillfort.so.1.
  EXPECT_NE(CommandOutput("objdump -p " + Quoted(QUILLFORT_SHARED_LIBRARY))
                .find("SONAME               libquillfort.so.1\n"),
            std::string::npos);
}

}  // namespace
