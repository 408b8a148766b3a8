// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "expected_bytes.h"
#include "pty_session.h"
#include "run_program.h"

namespace {

// Drives the program's password entry through a pseudo-terminal and through pipes, checking what
// is shown on screen, the exit status, the terminal modes left behind and that no file appears.
// The terminal cases type each line only after its prompt shows. Between lines they check that
// only the echo bit of the terminal flags has changed. The pipe cases feed all input at once and
// compare standard output and error whole. Expected texts are built from the message constants
// below, so a change of wording is made in one place.
const std::string kNoInputs = "you must specify some input files via '-i'!\n";
// A successful match still exits with status 1 when no -i is given, because the run then stops at
// the missing-input message appended here.
const std::string kMatch = "\npasswords match!\n" + kNoInputs;
const std::string kMismatch = "passwords do not match!\n";
const std::string kEmpty = "\npasswords cannot contain zero characters!\n";
const std::string kTooLong = "\npasswords cannot be longer than 103 characters!\n";

std::string Stars(size_t count) { return std::string(count, '*'); }

// True while the ECHO bit of the session's local flags is set; the interrupt and stop tests poll
// this rather than the screen.
bool TerminalEchoes(const PtySession& session) { return TerminalSettings(session).c_lflag & ECHO; }

// Echo is the one setting the prompt may touch: line editing and input translation stay.
void ExpectSettingsBesideEcho(const PtySession& session, bool echo) {
  termios now = TerminalSettings(session);
  // With echo expected off, the local flags must equal the starting ones with ECHO cleared; with
  // it on, the starting ones with ECHO set. Any other local mode the program changes, ICANON for
  // example, fails the check.
  EXPECT_EQ(now.c_lflag, echo ? session.initial.c_lflag | ECHO : session.initial.c_lflag & ~tcflag_t(ECHO));
  // Input flags must be exactly as the terminal had them, so input translation such as CR to NL
  // stays in force.
  EXPECT_EQ(now.c_iflag, session.initial.c_iflag);
}

// A person at the terminal: each line is typed once its prompt is on screen.
TEST(PasswordPrompt, TypedAtATerminal) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string screen;
    int status;
    // Whether the terminal echoes before the program starts; even when it does not, echo is
    // expected on after exit.
    bool echoBefore = true;
  };
  // 104 characters, one past the 103 limit: all 104 stars show, then the too-long message, and no
  // repeat prompt follows, so that case types a single line.
  const std::string longLine(104, 'x');
  // In the backspace case the screen shows '**\b*' and the entries still match, so the backspace
  // removed b from the stored entry; CR ends a line like LF.
  const Case cases[] = {
      {"stars, no echo", {"abc\n", "abc\n"}, "ENTER PASSWORD:***\nREPEAT PASSWORD:***" + kMatch, 1},
      {"echo off beforehand",
       {"abc\n", "abc\n"},
       "ENTER PASSWORD:***\nREPEAT PASSWORD:***" + kMatch,
       1,
       false},
      {"backspace and CR", {"ab\bc\r", "ac\r"}, "ENTER PASSWORD:**\b*\nREPEAT PASSWORD:**" + kMatch, 1},
      {"mismatch", {"abc\n", "abd\n"}, "ENTER PASSWORD:***\nREPEAT PASSWORD:***" + kMismatch, 1},
      {"empty", {"\n", "\n"}, "ENTER PASSWORD:\nREPEAT PASSWORD:" + kEmpty, 1},
      {"too long", {longLine + "\n"}, "ENTER PASSWORD:" + Stars(104) + kTooLong, 1},
  };
  ScratchFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own session and its own starting flags to compare against.
    PtySession session({"encrypt"}, dir.path, {.echo = c.echoBefore});
    for (size_t i = 0; i < c.lines.size(); ++i) {
      // Waits until 'PASSWORD:' has appeared i+1 times, so line i is typed only after its own
      // prompt.
      ASSERT_TRUE(WaitForScreen(session, "PASSWORD:", int(i) + 1)) << session.screen;
      // Echo must already be off when the prompt appears, before anything is typed.
      ExpectSettingsBesideEcho(session, false);
      Type(session, c.lines[i]);
    }
    EXPECT_EQ(WaitForExit(session), c.status);
    EXPECT_EQ(session.screen, c.screen);
    // After exit echo is on again, even in the case where it was off before the run.
    ExpectSettingsBesideEcho(session, true);
  }
  // None of these runs gets as far as writing, so the folder stays empty.
  EXPECT_TRUE(ListFolder(dir.path).empty());
}

TEST(PasswordPrompt, InterruptTurnsEchoBackOn) {
  struct Case {
    const char* what;
    int signal;
    bool typed;  // ^C at the keyboard rather than a signal from elsewhere
  };
  // ^C is typed into the terminal, which turns it into SIGINT; the other two signals are sent
  // directly with kill.
  const Case cases[] = {{"^C", SIGINT, true}, {"SIGTERM", SIGTERM, false}, {"SIGHUP", SIGHUP, false}};
  ScratchFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtySession session({"encrypt", "-i", "a"}, dir.path);
    ASSERT_TRUE(WaitForScreen(session, "ENTER PASSWORD:"));
    // Part of an entry is typed so the signal lands mid-entry, while echo is off.
    Type(session, "half a secr");
    EXPECT_FALSE(TerminalEchoes(session));
    if (c.typed) {
      Type(session, "\x03");
    } else {
      kill(session.pid, c.signal);
    }
    // The expected status is 128 plus the signal number, for example 130 for SIGINT (2) and 143
    // for SIGTERM (15).
    EXPECT_EQ(WaitForExit(session), 128 + c.signal);
    // The program itself must restore echo before it exits, or the terminal would stay silent.
    EXPECT_TRUE(TerminalEchoes(session));
  }
}

// Ctrl-Z in the middle of an entry: echo is on while the program is stopped, off
// again when it continues, and the entry goes on. (The terminal drops the unfinished
// line on Ctrl-Z, so the entry is what is typed after it.)
TEST(PasswordPrompt, StoppedAndContinuedMidEntry) {
  ScratchFolder dir;
  WriteFile(dir / "a", "plain text");
  PtySession session({"encrypt", "-i", "a"}, dir.path, {.jobControl = true});
  ASSERT_TRUE(WaitForScreen(session, "ENTER PASSWORD:"));
  Type(session, "half");
  Type(session, "\x1a");
  ASSERT_TRUE(WaitForStopped(session, true));
  EXPECT_TRUE(TerminalEchoes(session));
  // SIGCONT goes to ProgramPid(session) rather than session.pid.
  kill(ProgramPid(session), SIGCONT);  // fg
  ASSERT_TRUE(WaitForStopped(session, false));
  // Turning echo off again after continuing takes the program a moment: this polls up to 500 times
  // 10 ms, 5 seconds, before the check below.
  for (int i = 0; i < 500 && TerminalEchoes(session); ++i) usleep(10000);
  EXPECT_FALSE(TerminalEchoes(session));
  Type(session, "whole secret\n");
  ASSERT_TRUE(WaitForScreen(session, "REPEAT PASSWORD:"));
  Type(session, "whole secret\n");
  EXPECT_EQ(WaitForExit(session), 0);
  // Twelve stars each, the length of 'whole secret'; only the start is compared because the report
  // follows.
  EXPECT_TRUE(session.screen.starts_with("ENTER PASSWORD:" + Stars(12) + "\nREPEAT PASSWORD:" + Stars(12) +
                                         "\npasswords match!\nENCRYPTING\n"))
      << session.screen;
  EXPECT_TRUE(TerminalEchoes(session));
  EXPECT_EQ(ReadFile(dir / "a.quillforted"), Encrypted("plain text", "whole secret"));
}

// Scripts pipe the password: one line per entry.
TEST(PasswordPrompt, ReadFromAPipe) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string input;
    std::string out;
    int status;
    std::string err = "";  // the hint for a password given once
  };
  // 103 is the longest entry accepted and 104 the first refused.
  const std::string max(103, 'm');
  const std::string over(104, 'o');
  // 'zero byte cuts' shows five stars yet matches 'ab', so bytes after a zero byte are echoed but
  // dropped. 'DEL is stored' counts the DEL, three stars, and mismatches. In '104 characters' all
  // 107 stars of the first line show before the refusal. In 'long line then backspaces'
  // backspacing from 104 to 102 still ends in the too-long message with no repeat prompt.
  const Case cases[] = {
      {"two lines", {"encrypt"}, "abc\nabc\n", "ENTER PASSWORD:***\nREPEAT PASSWORD:***" + kMatch, 1},
      {"empty -p asks",
       {"decrypt", "-p", ""},
       "abc\nabc\n",
       "ENTER PASSWORD:***\nREPEAT PASSWORD:***" + kMatch,
       1},
      {"-p skips the prompt", {"-p", "pw"}, "abc\nabc\n", kNoInputs, 1},
      {"CR ends a line", {"e"}, "abc\rabc\r", "ENTER PASSWORD:***\nREPEAT PASSWORD:***" + kMatch, 1},
      {"CR LF leaves an empty second",
       {"e"},
       "abc\r\nabc\r\n",
       "ENTER PASSWORD:***\nREPEAT PASSWORD:" + kMismatch,
       1},
      {"zero byte cuts",
       {"e"},
       std::string("ab\0cd\nab\n", 9),
       "ENTER PASSWORD:*****\nREPEAT PASSWORD:**" + kMatch,
       1},
      {"DEL is stored", {"e"}, "ab\x7f\nab\n", "ENTER PASSWORD:***\nREPEAT PASSWORD:**" + kMismatch, 1},
      {"backspace never below zero",
       {"e"},
       "\b\bab\b\bcd\ncd\n",
       "ENTER PASSWORD:\b\b**\b\b**\nREPEAT PASSWORD:**" + kMatch,
       1},
      {"end of input ends the entry",
       {"e"},
       "abc\nabc",
       "ENTER PASSWORD:***\nREPEAT PASSWORD:***" + kMatch,
       1},
      {"no second line",
       {"e"},
       "abc\n",
       "ENTER PASSWORD:***\nREPEAT PASSWORD:" + kMismatch,
       1,
       "quillfort: standard input ended after one line: give the password twice, or use --password-file\n"},
      {"empty first entry mismatches",
       {"e"},
       "\nabc\n",
       "ENTER PASSWORD:\nREPEAT PASSWORD:***" + kMismatch,
       1},
      {"no input at all", {"e"}, "", "ENTER PASSWORD:\nREPEAT PASSWORD:" + kEmpty, 1},
      {"103 characters",
       {"e"},
       max + "\n" + max + "\n",
       "ENTER PASSWORD:" + Stars(103) + "\nREPEAT PASSWORD:" + Stars(103) + kMatch,
       1},
      {"104 characters", {"e"}, over + "abc\n" + over + "\n", "ENTER PASSWORD:" + Stars(107) + kTooLong, 1},
      {"second entry too long",
       {"e"},
       "abc\n" + over + "\n",
       "ENTER PASSWORD:***\nREPEAT PASSWORD:" + Stars(104) + kTooLong,
       1},
      {"long line then backspaces",
       {"e"},
       over + "\b\b\n" + max + "\n",
       "ENTER PASSWORD:" + Stars(104) + "\b\b" + kTooLong,
       1},
  };
  // An empty first entry against a non-empty second is a mismatch; the zero-character message
  // comes only when both entries are empty, as with no input at all.
  ScratchFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // In 'CR LF leaves an empty second' the CR ends the first entry and the following LF ends the
    // second with nothing in it.
    ProgramResult run = RunProgram(c.arguments, dir.path, c.input);
    // A non-empty -p value skips the prompt entirely, leaving only the missing-input message; an
    // empty -p value prompts as if it were absent.
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
  }
  EXPECT_TRUE(ListFolder(dir.path).empty());
}

// The entered password, not some trimmed or truncated form of it, keys the cipher.
TEST(PasswordPrompt, EnteredPasswordEncryptsLikeDashP) {
  ScratchFolder typed, given;
  std::string plain = PatternBytes(5000);
  WriteFile(typed / "a", plain);
  WriteFile(given / "a", plain);
  // 100 characters: 4, then a DEL, 15 and 80, under the 103 limit, with a DEL and spaces that a
  // trimming reader could lose. The literal is split after \x7f so the hex escape does not absorb
  // the following e.
  std::string secret =
      "s3cr\x7f"
      "et with spaces " +
      std::string(80, 'k');
  ProgramResult run = RunProgram({"encrypt", "-i", "a"}, typed.path, secret + "\n" + secret + "\n");
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_EQ(RunProgram({"encrypt", "-i", "a", "-p", secret}, given.path).status, 0);
  EXPECT_EQ(ReadFile(typed / "a.quillforted"), ReadFile(given / "a.quillforted"));
  // Guards against both runs merely copying the data through unchanged.
  EXPECT_NE(ReadFile(typed / "a.quillforted"), plain);
}

// CI runs without any standard input: the prompt must end the run, not wait.
TEST(PasswordPrompt, ClosedOrEmptyStandardInputEndsTheRun) {
  // '<&-' starts the program with descriptor 0 closed and '</dev/null' with it at end of file;
  // popen hands the line to the shell.
  for (const char* redirect : {"<&-", "</dev/null"}) {
    SCOPED_TRACE(redirect);
    // The binary path is single-quoted so a path containing spaces stays one word.
    std::string command = std::string("'") + QUILLFORT_BINARY + "' encrypt -i a " + redirect;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[256];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    int status = pclose(pipe);
    // Both read as two empty entries, so the run ends on the zero-character message with status 1
    // instead of waiting.
    EXPECT_EQ(out, "ENTER PASSWORD:\nREPEAT PASSWORD:" + kEmpty);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  }
}

}  // namespace
