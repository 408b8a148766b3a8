// SPDX-License-Identifier: Apache-2.0
// End to end: standard input and output as data, passwords for scripts, quiet runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "expected_bytes.h"
#include "pty_session.h"
#include "report_text.h"
#include "run_program.h"

namespace {

// Runs the program end to end as a child process, through a shell, a pseudo-terminal or a
// hand-made fork and exec. The cases cover data on standard input and output, refusal of a stream
// that is the input file itself, descriptor outputs written in place, a reader that closes early,
// password sources for scripts, where the dialogue goes when streams are redirected, and the quiet
// flag. Each test prepares files in a scratch folder, then checks the printed text, the exit
// status and the folder's listing, so a leftover temporary fails it. Report wraps SerialReport to
// build the expected report for one input and target.
std::string Report(const char* header, const std::string& input, const std::string& target) {
  return SerialReport(header, input, target);
}

// Runs a shell command line in `directory`, with `quillfort` standing for the program.
int Shell(const std::string& directory, const std::string& command) {
  // Defines a shell function with the program's short name that runs the binary with all its
  // arguments, so each command can name it plainly. QUILLFORT_BINARY is joined to the neighbouring
  // literals at compile time.
  std::string line = "cd '" + directory + "' && quillfort() { '" QUILLFORT_BINARY "' \"$@\"; } && " + command;
  // The whole line goes inside bash -c '...', so each single quote in it is rewritten as '\''
  // (close, escaped quote, reopen); cd 'dir' thus becomes cd '\''dir'\'' inside the outer quotes.
  int status = std::system(("bash -c '" +
                            [&] {
                              std::string quoted;
                              for (char c : line)
                                quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
                              return quoted;
                            }() +
                            "'")
                               .c_str());
  // A run ended by a signal returns -1, which no caller expects.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Data through standard input and output: the bytes of the file engines, the report
// on standard error, nothing left in the folder.
TEST(Pipeline, StandardInputAndOutputCarryTheData) {
  ScratchFolder dir;
  const std::string plain = PatternBytes(700000);
  // The expected encryption of plain under 'pw'; it is both what encrypting must print and what
  // decrypting is fed.
  const std::string cipher = Encrypted(plain, "pw");
  WriteFile(dir / "f", plain);
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string input, out, err;
  };
  const Case cases[] = {
      {"encrypt a stream", {"e", "-p", "pw", "-i", "-"}, plain, cipher, Report("ENCRYPTING", "-", "-")},
      {"decrypt a stream", {"d", "-p", "pw", "-i", "-"}, cipher, plain, Report("DECRYPTING", "-", "-")},
      {"an empty stream", {"e", "-p", "pw", "-i", "-"}, "", "", Report("ENCRYPTING", "-", "-")},
      {"a file to standard output",
       {"e", "-p", "pw", "-i", "f", "-o", "-"},
       "",
       cipher,
       Report("ENCRYPTING", "f", "-")},
      {"a stream among other inputs' words", {"-p", "pw", "e", "-i", "-", "-q"}, plain, cipher, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramResult result = RunProgram(c.arguments, dir.path, c.input);
    // Compared with == so a failure prints only the size rather than hundreds of kilobytes.
    EXPECT_TRUE(result.out == c.out) << result.out.size() << " bytes";
    // The report is compared after WithoutFigures; the case with -q expects standard error to be
    // empty.
    EXPECT_EQ(WithoutFigures(result.err), c.err);
    EXPECT_EQ(result.status, 0);
    // Only f remains after every case, so no temporary or output file is left beside it.
    EXPECT_EQ(ListFolder(dir.path), std::vector<std::string>{"f"});
  }
  // A stream into a file goes through the same commit path as any output.
  ProgramResult toFile = RunProgram({"e", "-p", "pw", "-i", "-", "-o", "g"}, dir.path, plain);
  EXPECT_EQ(WithoutFigures(toFile.out), "will write to: g\n" + Report("ENCRYPTING", "-", "g"));
  EXPECT_EQ(toFile.status, 0);
  EXPECT_TRUE(ReadFile(dir / "g") == cipher);
}

TEST(Pipeline, MisplacedStreamsAreRefused) {
  ScratchFolder dir;
  WriteFile(dir / "a", "text");
  // A real file named '-' sits in the folder, and every case checks it is left unchanged, since
  // '-' on the command line means a stream.
  WriteFile(dir / "-", "a file named like standard input");
  mkdir((dir / "out").c_str(), 0755);
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string out, err;
  };
  // In the batch case the '-' input fails on its own while a is still encrypted into out, and the
  // run ends with status 1. A batch of two inputs cannot go to '-', which is reported as not a
  // directory.
  const Case cases[] = {
      {"standard input into a folder",
       {"e", "-p", "pw", "-i", "-", "-o", "out"},
       "standard input needs an output file name: use -o FILE or -o -\n",
       ""},
      {"standard input in a batch",
       {"e", "-p", "pw", "-i", "-", "a", "-o", "out"},
       "Input file missing: -\n" + Report("ENCRYPTING", "a", "out/a.quillforted"),
       "quillfort: -: standard input takes a single input\n"},
      {"a batch to standard output",
       {"e", "-p", "pw", "-i", "a", "a", "-o", "-"},
       "output directory is unavailable!\n",
       "quillfort: -: Not a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramResult result = RunProgram(c.arguments, dir.path, "data");
    EXPECT_EQ(WithoutFigures(result.out), c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(ReadFile(dir / "-"), "a file named like standard input");
  }
}

// Standard input or output redirected from or to a file of the run is that file,
// whatever the command line calls it: refused before a byte is read, the file untouched.
TEST(Pipeline, StreamsThatAreTheInputItselfAreRefused) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    // The descriptor opened on the file a for the child, 0 or 1, and its open flags.
    int descriptor, flags;  // opened on the file "a"
    std::string out, err;
  };
  const std::string same = "input and output are the same file: ";
  // Appending to a, opening a read-write, or reaching it through /dev/stdout all count as a
  // itself, and so does standard input read from a when a is the named output. The decrypt case
  // uses a wrong password, and its refusal must come before any password check could show that.
  const Case cases[] = {
      {"standard output appends to the input",
       {"e", "-p", "pw", "-i", "a", "-o", "-"},
       1,
       O_WRONLY | O_APPEND,
       "",
       same + "a\nquillfort: -: is the input itself\n"},
      {"standard output opened on the input for reading and writing",
       {"e", "-p", "pw", "-i", "a", "-o", "-"},
       1,
       O_RDWR,
       "",
       same + "a\nquillfort: -: is the input itself\n"},
      {"a descriptor path on the input",
       {"e", "-p", "pw", "-i", "a", "-o", "/dev/stdout"},
       1,
       O_WRONLY | O_APPEND,
       "",
       "will write to: /dev/stdout\n" + same + "a\nquillfort: /dev/stdout: is the input itself\n"},
      {"standard input read from the output",
       {"e", "-p", "pw", "-i", "-", "-o", "a"},
       0,
       O_RDONLY,
       "will write to: a\n" + same + "-\n",
       "quillfort: a: is the input itself\n"},
      {"decrypting standard input onto itself",
       {"d", "-p", "mistyped", "-i", "-", "-o", "a"},
       0,
       O_RDONLY,
       "will write to: a\n" + same + "-\n",
       "quillfort: a: is the input itself\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case, so each starts from the single file a holding 'the only copy'.
    ScratchFolder dir;
    WriteFile(dir / "a", "the only copy");
    ProgramResult result =
        RunProgram(c.arguments, dir.path, "", {.redirections = {{c.descriptor, "a", c.flags}}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    // Refused before any byte is read or written, so a keeps its content.
    EXPECT_EQ(ReadFile(dir / "a"), "the only copy");
    EXPECT_EQ(ListFolder(dir.path), (std::vector<std::string>{"a"}));
  }
}

// A pipe, socket or device has no bits or times a file should take: a stream's named
// output is a new file like any other, made now.
TEST(Pipeline, AStreamsNamedOutputIsANewFile) {
  // umask can only be read by setting it, so it is set to 0 and the old value put straight back.
  const mode_t mask = umask(0);
  umask(mask);
  struct Case {
    std::string name;
    // An empty list leaves standard input as a pipe.
    std::vector<RunSetup::Redirection> input;  // none: a pipe
  };
  const Case cases[] = {{"a pipe", {}}, {"/dev/null", {{0, "/dev/null", O_RDONLY}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    // The output's modification time must be at or after this moment, so no time is copied from
    // the stream.
    time_t before = time(nullptr);
    ProgramResult result =
        RunProgram({"e", "-p", "pw", "-i", "-", "-o", "out"}, dir.path, "", {.redirections = c.input});
    ASSERT_EQ(result.status, 0) << result.err;
    struct stat status {};
    ASSERT_EQ(stat((dir / "out").c_str(), &status), 0);
    // New-file bits under the umask: with a mask of 022 that is 0666 & ~022, which is 0644.
    EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask);
    EXPECT_GE(status.st_mtime, before);
  }
}

// -o naming a descriptor writes to it as it is: no temporary, no truncation, and an
// append stays an append.
TEST(Pipeline, DescriptorOutputsAreWrittenInPlace) {
  ScratchFolder dir;
  const std::string plain = PatternBytes(30000);
  WriteFile(dir / "f", plain);
  const std::string cipher = Encrypted(plain, "pw");
  struct Case {
    std::string command;
    std::string file;
  };
  // Each command reaches the log by another route, /dev/stdout, /dev/fd/3, /proc/self/fd/4 or
  // /dev/stderr, each opened by the shell in append mode; where needed the other streams go to
  // /dev/null so nothing but the data reaches the log.
  const Case cases[] = {
      {"quillfort e -p pw -i f -o /dev/stdout >>log 2>/dev/null", "log"},
      {"quillfort e -p pw -i f -o /dev/fd/3 3>>log", "log"},
      {"quillfort e -p pw -i f -o /proc/self/fd/4 4>>log >/dev/null", "log"},
      {"quillfort e -p pw -i f -o /dev/stderr 2>>log >/dev/null", "log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Rewritten before each case; the check then requires the cipher after 'earlier lines', not
    // over it.
    WriteFile(dir / "log", "earlier lines\n");
    ASSERT_EQ(Shell(dir.path, c.command), 0);
    EXPECT_TRUE(ReadFile(dir / c.file) == "earlier lines\n" + cipher);
    // Only f and log: no temporary is made beside the log.
    EXPECT_EQ(ListFolder(dir.path), (std::vector<std::string>{"f", "log"}));
  }
}

// A reader that goes away ends the run at once, whether the program dies of SIGPIPE
// or (with SIGPIPE ignored) sees the failed write.
TEST(Pipeline, ClosedReaderEndsTheRun) {
  ScratchFolder dir;
  // 20,000,000 bytes, far more than a pipe holds, so the program is still writing when the reader
  // closes.
  WriteFile(dir / "big", PatternBytes(20000000));
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE");
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    std::vector<std::string> arguments{"e", "-p", "pw", "-i", "big", "-o", "-"};
    std::vector<char*> argv = ProgramArgv(arguments);
    pid_t pid = fork();
    if (pid == 0) {
      // Set in the child before exec: an ignored SIGPIPE stays ignored in the new program, while
      // SIG_DFL leaves the default of dying from it.
      signal(SIGPIPE, ignored ? SIG_IGN : SIG_DFL);
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      ExecProgram(dir.path, argv);
    }
    close(out[1]);
    close(err[1]);
    char first[10];
    // Reads 10 bytes to show output has started, then closes the only read end in this process so
    // further writes fail.
    ASSERT_EQ(read(out[0], first, sizeof first), ssize_t(sizeof first));
    close(out[0]);
    std::string printed;
    char buffer[4096];
    // Reading standard error to end of file also waits for the program to exit.
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, size_t(n));
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // With SIGPIPE ignored the write fails with an error, so the program must report it and exit
    // with status 1; otherwise it must die of SIGPIPE.
    if (ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
      EXPECT_NE(printed.find("target could not be written!\n"), std::string::npos) << printed;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE);
    }
    // Either way nothing is left behind.
    EXPECT_EQ(ListFolder(dir.path), std::vector<std::string>{"big"});
  }
}

TEST(Pipeline, TerminalGetsNoEncryptedData) {
  ScratchFolder dir;
  WriteFile(dir / "f", "secret plans");
  WriteFile(dir / "f.quillforted", Encrypted("secret plans", "pw"));
  {
    // Encrypted output to a terminal is refused with status 1 and that single line on screen.
    PtySession session({"e", "-p", "pw", "-i", "f", "-o", "-"}, dir.path);
    EXPECT_EQ(WaitForExit(session), 1);
    EXPECT_EQ(session.screen, "refusing to write encrypted data to a terminal\n");
  }
  {
    // Decrypted text may go to the terminal; -q keeps the report off, so the screen holds only the
    // plaintext.
    PtySession session({"d", "-p", "pw", "-i", "f.quillforted", "-o", "-", "-q"}, dir.path);
    EXPECT_EQ(WaitForExit(session), 0);
    EXPECT_EQ(session.screen, "secret plans");
  }
  EXPECT_EQ(ListFolder(dir.path), (std::vector<std::string>{"f", "f.quillforted"}));
}

// Passwords for scripts: read once, never confirmed, and keying exactly as -p does.
TEST(PasswordSources, ReadOnceLikeDashP) {
  ScratchFolder dir;
  const std::string plain = PatternBytes(5000);
  WriteFile(dir / "a", plain);
  const std::string cipher = Encrypted(plain, "open sesame");
  // Only the first line is the password; 'second line' must not become part of it.
  WriteFile(dir / "key", "open sesame\nsecond line\n");
  WriteFile(dir / "key-crlf", "open sesame\r\n");
  WriteFile(dir / "key-bare", "open sesame");
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    RunSetup setup;
  };
  // Every source must yield exactly 'open sesame': CR LF and a missing line end are both stripped,
  // and a descriptor stops at its first line. Repeating --password-file keeps only the last, so
  // the missing file 'nothing' causes no failure.
  const Case cases[] = {
      {"a file", {"--password-file", "key"}, {}},
      {"a file with CR LF", {"--password-file", "key-crlf"}, {}},
      {"a file without a line end", {"--password-file", "key-bare"}, {}},
      {"a descriptor", {"--password-fd", "3"}, {.descriptors = {{3, "open sesame\nrest\n"}}}},
      {"the environment", {"--password-env", "QF_SECRET"}, {.environment = {"QF_SECRET=open sesame"}}},
      {"a later source replaces an earlier one",
       {"--password-file", "nothing", "--password-file", "key"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Prompts are still printed under -q, so empty standard output also shows that no prompt
    // appeared.
    std::vector<std::string> arguments{"e", "-q", "-i", "a", "-o", "out"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ProgramResult result = RunProgram(arguments, dir.path, "", c.setup);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(ReadFile(dir / "out"), cipher);
    // Removed so the next case creates out anew.
    unlink((dir / "out").c_str());
  }
}

TEST(PasswordSources, FailuresEndTheRunBeforeAnyFile) {
  ScratchFolder dir;
  WriteFile(dir / "a", "text");
  // A file holding only a newline counts as an empty password.
  WriteFile(dir / "empty", "\n");
  WriteFile(dir / "zero", std::string("ab\0cd\n", 6));
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    RunSetup setup{};
  };
  // Different sources together are refused outright, even when one would fail on its own, unlike a
  // repeated --password-file. 'x' is not a descriptor number and fails like the unopened 9.
  const Case cases[] = {
      {{"--password-file"}, "missing argument for --password-file!\n"},
      {{"--password-fd"}, "missing argument for --password-fd!\n"},
      {{"--password-env"}, "missing argument for --password-env!\n"},
      {{"--password-file", "missing"}, "password could not be read from --password-file missing\n"},
      {{"--password-file", "."}, "password could not be read from --password-file .\n"},
      {{"--password-fd", "9"}, "password could not be read from --password-fd 9\n"},
      {{"--password-fd", "x"}, "password could not be read from --password-fd x\n"},
      {{"--password-env", "QF_UNSET"}, "password could not be read from --password-env QF_UNSET\n"},
      {{"--password-file", "empty"}, "password from --password-file empty is empty\n"},
      {{"--password-env", "QF_EMPTY"},
       "password from --password-env QF_EMPTY is empty\n",
       {.environment = {"QF_EMPTY="}}},
      {{"--password-file", "zero"}, "password from --password-file zero contains a zero byte\n"},
      {{"--password-file", "/dev/zero"}, "password could not be read from --password-file /dev/zero\n"},
      {{"-p", "pw", "--password-file", "empty"}, "give the password only one way\n"},
      {{"--password-env", "X", "--password-file", "empty"}, "give the password only one way\n"},
  };
  for (const Case& c : cases) {
    std::string typed;
    // Each word is bracketed in the trace, so empty words stay visible.
    for (const std::string& word : c.arguments) typed += "[" + word + "]";
    SCOPED_TRACE(typed);
    std::vector<std::string> arguments{"e", "-i", "a"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    // Two password lines are offered on standard input and every case must still fail, so a failed
    // source never falls back to the prompt.
    ProgramResult result = RunProgram(arguments, dir.path, "pw\npw\n", c.setup);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.status, 1);
    // Only the three prepared files remain: each failure comes before any output file is made.
    EXPECT_EQ(ListFolder(dir.path), (std::vector<std::string>{"a", "empty", "zero"}));
  }
}

// The value read from the environment is gone from what other users can read.
TEST(PasswordSources, EnvironmentValueIsWipedFromTheProcess) {
  ScratchFolder dir;
  int in[2];
  // in becomes the program's standard input.
  ASSERT_EQ(pipe(in), 0);
  std::vector<std::string> arguments{"e", "--password-env", "QF_SECRET", "-i", "-", "-o", "out"};
  std::vector<char*> argv = ProgramArgv(arguments);
  std::string entry = "QF_SECRET=do not show me";
  // The child's environment is replaced by this single entry.
  char* envp[] = {entry.data(), nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[1]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    environ = envp;
    ExecProgram(dir.path, argv);
  }
  close(in[0]);
  // The program reads the password at its start, then waits for its data.
  ASSERT_EQ(write(in[1], "x", 1), 1);
  std::string environment;
  // Polls /proc/<pid>/environ up to 200 times 10 ms, 2 seconds, until the name is there but the
  // value is not.
  for (int i = 0; i < 200; ++i) {
    environment = ReadFile("/proc/" + std::to_string(pid) + "/environ");
    if (environment.starts_with("QF_SECRET=") && environment.find("do not show me") == std::string::npos)
      break;
    usleep(10000);
  }
  EXPECT_EQ(environment.find("do not show me"), std::string::npos);
  // The variable's name must stay; only its value is overwritten.
  EXPECT_NE(environment.find("QF_SECRET="), std::string::npos);
  // Closing the write end gives the program end of input, so it finishes and writes out.
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(dir / "out"), Encrypted("x", "do not show me"));
}

// With standard input carrying the data, the dialogue takes place on the terminal.
// A person types while standard output goes into a file: the prompts and the question
// are on the terminal, and the file gets only the run's report.
TEST(PasswordSources, DialogueStaysOnTheTerminalWhenOutputIsRedirected) {
  ScratchFolder dir;
  WriteFile(dir / "a", "text");
  // An existing a.quillforted makes the program ask before replacing it.
  WriteFile(dir / "a.quillforted", "older");
  PtySession session({"e", "-i", "a"}, dir.path, {.outputPath = dir / "log"});
  ASSERT_TRUE(WaitForScreen(session, "ENTER PASSWORD:")) << session.screen;
  Type(session, "typed\n");
  ASSERT_TRUE(WaitForScreen(session, "REPEAT PASSWORD:")) << session.screen;
  Type(session, "typed\n");
  ASSERT_TRUE(WaitForScreen(session, "replace a.quillforted? [y/N] ")) << session.screen;
  Type(session, "y\n");
  EXPECT_EQ(WaitForExit(session), 0);
  // The screen holds the prompts, the match message and the question with the typed answer, but
  // not the report.
  EXPECT_EQ(
      session.screen,
      "ENTER PASSWORD:*****\nREPEAT PASSWORD:*****\npasswords match!\nreplace a.quillforted? [y/N] y\n");
  // The report lands in the redirected log instead.
  EXPECT_EQ(WithoutFigures(ReadFile(dir / "log")), Report("ENCRYPTING", "a", "a.quillforted"));
  EXPECT_EQ(ReadFile(dir / "a.quillforted"), Encrypted("text", "typed"));
}

TEST(PasswordSources, DialogueMovesToTheTerminal) {
  ScratchFolder dir;
  const std::string plain = PatternBytes(10000);
  // Data comes from a pipe and output goes to out, so the terminal is the only place left for the
  // prompts; the report appears on screen too.
  PtySession session({"e", "-i", "-"}, dir.path,
                     {.inputFromPipe = true, .input = plain, .outputPath = dir / "out"});
  ASSERT_TRUE(WaitForScreen(session, "ENTER PASSWORD:"));
  Type(session, "typed\n");
  ASSERT_TRUE(WaitForScreen(session, "REPEAT PASSWORD:"));
  Type(session, "typed\n");
  EXPECT_EQ(WaitForExit(session), 0);
  EXPECT_EQ(
      WithoutFigures(session.screen),
      "ENTER PASSWORD:*****\nREPEAT PASSWORD:*****\npasswords match!\n" + Report("ENCRYPTING", "-", "-"));
  EXPECT_TRUE(ReadFile(dir / "out") == Encrypted(plain, "typed"));

  // With no terminal and the data on standard input there is nowhere to prompt: the run fails with
  // status 1 and prints nothing to standard output.
  ProgramResult noTerminal = RunProgram({"e", "-i", "-"}, dir.path, "data", {.withoutTerminal = true});
  EXPECT_EQ(noTerminal.err,
            "no password: standard input carries the data; use -p, --password-file, --password-fd or "
            "--password-env\n");
  EXPECT_EQ(noTerminal.out, "");
  EXPECT_EQ(noTerminal.status, 1);
}

// -q: nothing when all goes well; every failure still; prompts still.
TEST(Quiet, OnlyFailuresAndPrompts) {
  ScratchFolder dir;
  WriteFile(dir / "a", "text");
  // What a walk passes over on purpose is normal, so quiet too.
  ASSERT_EQ(mkdir((dir / "t").c_str(), 0755), 0);
  WriteFile(dir / "t/done.quillforted", "");
  ASSERT_EQ(symlink("a", (dir / "t/link").c_str()), 0);
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string input, out;
    int status;
    std::string err = "";
  };
  // Failures survive -q: the unknown word, the missing input and the target that cannot be opened
  // are still printed, as are both prompts and the mismatch message.
  const Case cases[] = {
      {"a batch",
       {"-q", "-p", "pw", "-i", "a", "missing", "-k", "nokey"},
       "",
       "Input file missing: missing\n",
       1,
       "quillfort: ignoring unknown word: nokey\nquillfort: missing: No such file or directory\n"},
      {"a named output", {"--quiet", "-p", "pw", "-i", "a", "-o", "b"}, "", "", 0},
      {"a walk's notes", {"-q", "-r", "-p", "pw", "-i", "t", "-o", "."}, "", "", 0},
      {"a failing target",
       {"-q", "-p", "pw", "-i", "a", "-o", "no/b"},
       "",
       "target could not be opened!\n",
       1,
       "quillfort: no/b: No such file or directory\n"},
      {"the prompt", {"-q", "-i", "a", "-o", "c"}, "pw\npw\n", "ENTER PASSWORD:**\nREPEAT PASSWORD:**\n", 0},
      {"a refused entry",
       {"-q", "-i", "a"},
       "pw\npx\n",
       "ENTER PASSWORD:**\nREPEAT PASSWORD:**passwords do not match!\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramResult result = RunProgram(c.arguments, dir.path, c.input);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
  }
  // The named-output case wrote b, encrypted with 'pw', while printing nothing.
  EXPECT_EQ(ReadFile(dir / "b"), Encrypted("text", "pw"));
}

}  // namespace
