// SPDX-License-Identifier: Apache-2.0
// End to end: what a run may replace, create, read and leave behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "background_program.h"
#include "expected_bytes.h"
#include "report_text.h"
#include "run_program.h"

namespace {

std::string Enc(const std::string& input, const std::string& target) {
  return SerialReport("ENCRYPTING", input, target);
}
std::string Dec(const std::string& input, const std::string& target) {
  return SerialReport("DECRYPTING", input, target);
}

const std::string kOverwrite = "output would overwrite another input of this run: ";
const std::string kCollision = "two inputs would be written to the same output: ";

// A run over files holding their own names: what it prints, its status, and every
// file's content afterwards ("enc:x" is x's content encrypted, "dec:x" decrypted).
struct PlanCase {
  std::string name;
  std::vector<std::string> files;
  std::vector<std::string> arguments;
  std::string out;
  int status;
  std::map<std::string, std::string> after;
};

std::string Expected(const std::string& content) {
  if (content.starts_with("enc:")) return Transformed(content.substr(4), Mode::encrypt, "pw");
  if (content.starts_with("dec:")) return Transformed(content.substr(4), Mode::decrypt, "pw");
  return content;
}

TEST(RunPlan, NoInputIsLostToAnotherInputsOutput) {
  const PlanCase cases[] = {
      {"encrypting overwrites a later input",
       {"k", "k.quillforted"},
       {"e", "-p", "pw", "-i", "k", "k.quillforted"},
       kOverwrite + "./k.quillforted\n" + Enc("k.quillforted", "./k.quillforted.quillforted"),
       1,
       {{"k", "k"}, {"k.quillforted", "k.quillforted"}, {"k.quillforted.quillforted", "enc:k.quillforted"}}},
      {"decrypting overwrites a later input",
       {"x.quillforted.quillforted", "x.quillforted"},
       {"d", "-p", "pw", "-i", "x.quillforted.quillforted", "x.quillforted"},
       kOverwrite + "./x.quillforted\n" + Dec("x.quillforted", "./x"),
       1,
       {{"x.quillforted.quillforted", "x.quillforted.quillforted"},
        {"x.quillforted", "x.quillforted"},
        {"x", "dec:x.quillforted"}}},
      {"an earlier input is overwritten too",
       {"x", "x.quillforted"},
       {"d", "-p", "pw", "-i", "x", "x.quillforted"},
       "input and output are the same file: x\n" + kOverwrite + "./x\n",
       1,
       {{"x", "x"}, {"x.quillforted", "x.quillforted"}}},
      {"two files with one name",
       {"a/x.txt", "b/x.txt", "c/y.txt"},
       {"e", "-p", "pw", "-i", "a/x.txt", "b/x.txt", "c/y.txt", "-o", "out"},
       Enc("a/x.txt", "out/x.txt.quillforted") + kCollision + "out/x.txt.quillforted\n" +
           Enc("c/y.txt", "out/y.txt.quillforted"),
       1,
       {{"out/x.txt.quillforted", "enc:a/x.txt"}, {"out/y.txt.quillforted", "enc:c/y.txt"}}},
      {"one file named twice is transformed twice",
       {"a"},
       {"e", "-p", "pw", "-i", "a", "./a"},
       Enc("a", "./a.quillforted") + Enc("./a", "./a.quillforted"),
       0,
       {{"a", "a"}, {"a.quillforted", "enc:a"}}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    mkdir((dir / "out").c_str(), 0755);
    for (const std::string& file : c.files) {
      if (file.find('/') != std::string::npos) mkdir((dir / file.substr(0, file.find('/'))).c_str(), 0755);
      WriteFile(dir / file, file);
    }
    ProgramResult result = RunProgram(c.arguments, dir.path);
    EXPECT_EQ(WithoutFigures(result.out), c.out);
    EXPECT_EQ(result.status, c.status);
    for (const auto& [file, content] : c.after) EXPECT_EQ(ReadFile(dir / file), Expected(content)) << file;
  }
}

// The same, with a hard link: the other input is known by its inode, not its name.
TEST(RunPlan, AnotherInputUnderAnotherName) {
  ScratchFolder dir;
  WriteFile(dir / "k", "plain");
  WriteFile(dir / "old", "only copy");
  ASSERT_EQ(link((dir / "old").c_str(), (dir / "k.quillforted").c_str()), 0);
  ProgramResult result = RunProgram({"e", "-p", "pw", "-i", "k", "old"}, dir.path);
  EXPECT_EQ(WithoutFigures(result.out), kOverwrite + "./k.quillforted\n" + Enc("old", "./old.quillforted"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ReadFile(dir / "old"), "only copy");
}

// The number of the close() that follows the output's naming (the last rename or link)
// in an strace log of one thread, or 0.
int CloseAfterNaming(const std::string& log) {
  std::istringstream lines(log);
  std::string line;
  int closes = 0;
  bool named = false;
  while (std::getline(lines, line)) {
    if (line.find("close(") != std::string::npos) {
      ++closes;
      if (named) return closes;
    } else if (line.find("rename") != std::string::npos || line.find("linkat(") != std::string::npos) {
      named = true;
    }
  }
  return 0;
}

// A write error that a filesystem reports only at close(), after the output has its
// name (NFS and FUSE write back late): too late to keep the old content, and the
// message never says it was kept.
TEST(Replacing, AnErrorAfterTheNameSaysTheNewFileMayBeIncomplete) {
  if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  ScratchFolder dir;
  WriteFile(dir / "a", "hello");
  WriteFile(dir / "b", "old");
  std::vector<std::string> trace{"strace", "-qq",      "-e", "trace=close,renameat,renameat2,linkat",
                                 "-o",     dir / "log"};
  ProgramResult counted =
      RunProgram({"e", "-p", "pw", "-i", "a", "-o", "b"}, dir.path, "", {.wrapper = trace});
  int n = CloseAfterNaming(ReadFile(dir / "log"));
  if (counted.status != 0 || n == 0) GTEST_SKIP() << "strace cannot trace here: " << counted.err;
  WriteFile(dir / "b", "old");
  std::vector<std::string> inject{
      "strace", "-qq",         "-o", "/dev/null",
      "-e",     "trace=close", "-e", "inject=close:error=EIO:when=" + std::to_string(n)};
  ProgramResult result =
      RunProgram({"e", "-p", "pw", "-i", "a", "-o", "b"}, dir.path, "", {.wrapper = inject});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "will write to: b\nENCRYPTING\ntarget could not be written!\n");
  EXPECT_EQ(result.err, "quillfort: b: has its new content, which may be incomplete (Input/output error)\n");
  EXPECT_EQ(ReadFile(dir / "b"), Encrypted("hello", "pw"));
}

mode_t Permissions(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// A new output takes its source's bits; replacing a file never widens what it had.
TEST(Replacing, NeverWidensPermissions) {
  struct Case {
    mode_t source, replaced, expected;
  };
  for (const Case& c : {Case{0644, 0600, 0600}, Case{0600, 0644, 0600}, Case{0755, 0640, 0640}}) {
    for (uint64_t size : {uint64_t(1000), uint64_t(26000000)}) {
      SCOPED_TRACE(::testing::Message() << std::oct << c.source << " over " << c.replaced << ", " << size);
      ScratchFolder dir;
      MakeSparseFile(dir / "plain.quillforted", size);
      chmod((dir / "plain.quillforted").c_str(), c.source);
      WriteFile(dir / "plain", "the old plain text");
      chmod((dir / "plain").c_str(), c.replaced);
      ASSERT_EQ(RunProgram({"d", "-p", "pw", "-i", "plain.quillforted"}, dir.path).status, 0);
      EXPECT_EQ(Permissions(dir / "plain"), c.expected);
      EXPECT_EQ(ListFolder(dir.path), (std::vector<std::string>{"plain", "plain.quillforted"}));
    }
  }
  ScratchFolder dir;
  WriteFile(dir / "a", "text");
  chmod((dir / "a").c_str(), 0604);
  ASSERT_EQ(RunProgram({"e", "-p", "pw", "-i", "a"}, dir.path).status, 0);
  EXPECT_EQ(Permissions(dir / "a.quillforted"), 0604u);
}

// What a shell command prints; empty when it fails.
std::string CommandOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    if (pclose(pipe) != 0) output.clear();
  }
  return output;
}

// A POSIX ACL and extended attributes go with the data, as cp -a takes them; the
// owning group never gets the mask's wider bits, and replacing a file narrows every
// class to what that file allowed.
TEST(Replacing, AclsAndAttributesGoWithTheData) {
  ScratchFolder dir;
  WriteFile(dir / "s", "text");
  chmod((dir / "s").c_str(), 0664);
  if (std::system(("setfacl -m g::r--,m::rw-,u:nobody:rw- '" + dir / "s" + "' 2>/dev/null").c_str()) != 0 ||
      std::system(("setfattr -n user.tag -v blue '" + dir / "s" + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "setfacl or setfattr is missing, or the scratch folder takes no ACLs";
  }
  ASSERT_EQ(RunProgram({"e", "-p", "pw", "-i", "s"}, dir.path).status, 0);
  EXPECT_EQ(CommandOutput("getfacl -c '" + dir / "s.quillforted" + "'"),
            "user::rw-\nuser:nobody:rw-\ngroup::r--\nmask::rw-\nother::r--\n\n");
  EXPECT_EQ(CommandOutput("getfattr --only-values -n user.tag '" + dir / "s.quillforted" + "'"), "blue");
  // Replacing a 0640 file: nobody's entry and the mask stop at the old group's r--.
  WriteFile(dir / "s.quillforted", "older");
  chmod((dir / "s.quillforted").c_str(), 0640);
  ASSERT_EQ(RunProgram({"e", "-p", "pw", "-i", "s"}, dir.path).status, 0);
  EXPECT_EQ(CommandOutput("getfacl -c '" + dir / "s.quillforted" + "'"),
            "user::rw-\nuser:nobody:rw-\t#effective:r--\ngroup::r--\nmask::r--\nother::---\n\n");
  EXPECT_EQ(ReadFile(dir / "s.quillforted"), Encrypted("text", "pw"));
}

TEST(Replacing, AsRootKeepsTheOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  ScratchFolder dir;
  WriteFile(dir / "a", "text");
  WriteFile(dir / "a.quillforted", "older copy");
  ASSERT_EQ(chown((dir / "a.quillforted").c_str(), 1234, 5678), 0);
  ASSERT_EQ(RunProgram({"e", "-p", "pw", "-i", "a"}, dir.path).status, 0);
  struct stat status {};
  ASSERT_EQ(stat((dir / "a.quillforted").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 1234u);
  EXPECT_EQ(status.st_gid, 5678u);
  EXPECT_EQ(ReadFile(dir / "a.quillforted"), Encrypted("text", "pw"));
}

// In a shared sticky folder, a link, FIFO or device another user put at the target's
// name is refused: it could send our output to a file or a reader of theirs.
TEST(Replacing, StickyFolderRefusesNamesPlantedByOthers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ScratchFolder dir;
  const std::string shared = dir / "shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  WriteFile(dir / "victim", "the victim's file");
  WriteFile(shared + "/a", "text");
  struct Plant {
    std::string name;
    std::function<void(const std::string&)> make;
  };
  const Plant plants[] = {
      {"symlink",
       [&](const std::string& at) { ASSERT_EQ(symlink((dir / "victim").c_str(), at.c_str()), 0); }},
      {"FIFO", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); }},
      {"dangling symlink",
       [&](const std::string& at) { ASSERT_EQ(symlink((dir / "none").c_str(), at.c_str()), 0); }},
      // As root, a file keeps its owner when replaced: theirs would hand them our output.
      {"file", [](const std::string& at) { WriteFile(at, "theirs"); }},
  };
  const std::string target = shared + "/a.quillforted";
  for (const Plant& plant : plants) {
    for (uid_t owner : {uid_t(1234), uid_t(0)}) {
      SCOPED_TRACE(plant.name + " owned by " + std::to_string(owner));
      plant.make(target);
      ASSERT_EQ(lchown(target.c_str(), owner, owner), 0);
      bool refused = owner != 0;
      if (plant.name == "FIFO" && !refused) {
        unlink(target.c_str());
        continue;  // our own FIFO would wait for a reader
      }
      ProgramResult result = RunProgram({"e", "-p", "pw", "-i", "a"}, shared);
      EXPECT_EQ(result.status, refused ? 1 : 0);
      if (refused) {
        EXPECT_EQ(result.out, "ENCRYPTING\ntarget could not be opened!\n");
        EXPECT_EQ(result.err, "quillfort: a.quillforted: belongs to another user in a shared folder\n");
      }
      if (plant.name == "file") {
        EXPECT_EQ(ReadFile(target), refused ? "theirs" : Encrypted("text", "pw"));
      }
      EXPECT_EQ(ReadFile(dir / "victim"),
                plant.name == "symlink" && !refused ? Encrypted("text", "pw") : "the victim's file");
      unlink(target.c_str());
      WriteFile(dir / "victim", "the victim's file");
      EXPECT_EQ(HiddenNames(shared), std::vector<std::string>{});
    }
  }
}

// A source swapped for a FIFO or a link to an endless device after the run's plan
// saw a regular file: the open neither blocks nor reads without end.
// The same when another user makes the name while the output is being written: it is
// not taken over, and the data written so far goes nowhere.
TEST(Replacing, StickyFolderRefusesANameMadeByOthersDuringTheWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ScratchFolder dir;
  const std::string shared = dir / "shared";
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  int data[2];
  ASSERT_EQ(pipe2(data, O_CLOEXEC), 0);
  BackgroundProgram program;
  StartProgram(program, {"d", "-p", "pw", "-i", "-", "-o", "shared/secret"}, dir.path,
               {.standardInput = data[0]});
  // Once the first bytes are read, the output is open and being written.
  ASSERT_EQ(write(data[1], "plain text", 10), 10);
  for (int waited = 0, queued = 1; queued > 0 && waited < 2000; ++waited) {
    ioctl(data[0], FIONREAD, &queued);
    if (queued > 0) usleep(1000);
  }
  close(data[0]);
  pid_t other = fork();
  if (other == 0) {
    if (setgid(1234) != 0 || setuid(1234) != 0) _exit(2);
    int fd = open((shared + "/secret").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    _exit(fd >= 0 && write(fd, "theirs", 6) == 6 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  ASSERT_EQ(status, 0);
  close(data[1]);
  ProgramResult result = FinishProgram(program);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "will write to: shared/secret\nDECRYPTING\ntarget could not be written!\n");
  EXPECT_EQ(result.err, "quillfort: shared/secret: belongs to another user in a shared folder\n");
  EXPECT_EQ(ReadFile(shared + "/secret"), "theirs");
  EXPECT_EQ(ListFolder(shared), std::vector<std::string>{"secret"});
}

TEST(Sources, SwappedForAFifoOrADeviceNeverBlock) {
  for (std::string swap : {"fifo", "/dev/zero"}) {
    SCOPED_TRACE(swap);
    ScratchFolder dir;
    auto program = StartStoppedMidRun({"e", "-p", "pw", "-i", "big", "next"}, dir.path, dir / "big", [&] {
      MakeSparseFile(dir / "big", 26000000);
      WriteFile(dir / "next", "a regular file while planned");
    });
    ASSERT_TRUE(program);
    unlink((dir / "next").c_str());
    if (swap == "fifo") {
      ASSERT_EQ(mkfifo((dir / "next").c_str(), 0644), 0);
    } else {
      ASSERT_EQ(symlink(swap.c_str(), (dir / "next").c_str()), 0);
    }
    SignalProgram(*program, SIGCONT);
    ProgramResult result = FinishProgram(*program);
    EXPECT_EQ(WithoutFigures(result.out), ParallelReport("ENCRYPTING", "big", "./big.quillforted") +
                                              "ENCRYPTING\nsource could not be opened!\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(ListFolder(dir.path), (std::vector<std::string>{"big", "big.quillforted", "next"}));
  }
}

// Files under /proc report no size and still have content.
TEST(Sources, FilesReportingNoSizeAreReadToTheEnd) {
  ScratchFolder dir;
  const std::string content = ReadFile("/proc/version");
  ASSERT_FALSE(content.empty());
  ProgramResult result = RunProgram({"e", "-p", "pw", "-i", "/proc/version", "-o", "v"}, dir.path);
  EXPECT_EQ(WithoutFigures(result.out), "will write to: v\n" + Enc("/proc/version", "v"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ReadFile(dir / "v"), Encrypted(content, "pw"));
}

// --sync changes when the data reaches the disk, not what is written or printed.
TEST(Replacing, SyncWritesTheSameFiles) {
  ScratchFolder dir;
  WriteFile(dir / "a", "text");
  MakeSparseFile(dir / "big", 26000000);
  WriteFile(dir / "a.quillforted", "older copy");
  ProgramResult result = RunProgram({"e", "--sync", "-p", "pw", "-i", "a", "big"}, dir.path);
  EXPECT_EQ(WithoutFigures(result.out),
            Enc("a", "./a.quillforted") + ParallelReport("ENCRYPTING", "big", "./big.quillforted"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ReadFile(dir / "a.quillforted"), Encrypted("text", "pw"));
  EXPECT_TRUE(ReadFile(dir / "big.quillforted") == Encrypted(SparseFileContent(26000000), "pw"));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct LimitedRun {
  bool exited = false;
  int status = -1;
  std::string printed;  // standard output and error together
};

// Runs the program with its address space limited to `kilobytes`.
LimitedRun RunWithinMemory(const std::string& directory, const std::vector<std::string>& arguments,
                           rlim_t kilobytes) {
  std::vector<char*> argv = ProgramArgv(arguments);
  int out[2];
  if (pipe(out) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    rlimit limit{kilobytes << 10, kilobytes << 10};
    setrlimit(RLIMIT_AS, &limit);
    ExecProgram(directory, argv);
  }
  close(out[1]);
  LimitedRun run;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) run.printed.append(buffer, size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exited = WIFEXITED(status);
  run.status = run.exited ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// Memory that runs out anywhere in a run (a limit on the address space): one clear
// line, status 1, the old target as it was and nothing left behind; never an abort.
TEST(OutOfMemory, EndsTheRunCleanly) {
  if (kSanitized) GTEST_SKIP() << "sanitizers reserve more address space than any limit here allows";
  ScratchFolder dir;
  MakeSparseFile(dir / "big", 26000000);
  WriteFile(dir / "small", PatternBytes(300000));
  WriteFile(dir / "old", "precious");
  int ranOut = 0;
  // Below some limit the program cannot even be loaded; that is not ours to handle.
  // From there on, every limit a little apart, where memory runs out in the run.
  rlim_t loads = 1024;
  while (loads < (64 << 10) && RunWithinMemory(dir.path, {"--version"}, loads).status != 0) loads += 128;
  for (rlim_t kilobytes = loads; kilobytes < loads + 4096; kilobytes += 128) {
    for (std::string input : {"small", "big"}) {
      SCOPED_TRACE(::testing::Message() << input << " within " << kilobytes << " KiB");
      LimitedRun run = RunWithinMemory(dir.path, {"e", "-p", "pw", "-i", input, "-o", "old"}, kilobytes);
      ASSERT_TRUE(run.exited) << run.status << " " << run.printed;
      if (run.status == 0) {
        std::string plain = input == "big" ? SparseFileContent(26000000) : PatternBytes(300000);
        EXPECT_TRUE(ReadFile(dir / "old") == Encrypted(plain, "pw"));
        WriteFile(dir / "old", "precious");
      } else {
        EXPECT_EQ(run.status, 1) << run.printed;
        EXPECT_TRUE(run.printed.ends_with("not enough memory: the run was stopped!\n")) << run.printed;
        EXPECT_EQ(ReadFile(dir / "old"), "precious");
        ++ranOut;
      }
      EXPECT_EQ(ListFolder(dir.path), (std::vector<std::string>{"big", "old", "small"}));
    }
  }
  EXPECT_GT(ranOut, 0) << "no limit made memory run out";
}

}  // namespace
