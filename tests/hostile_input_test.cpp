// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "background_program.h"
#include "cipher/cipher.h"
#include "expected_bytes.h"
#include "pty_session.h"
#include "report_text.h"
#include "run_program.h"

namespace {

std::string AllHighBytes() {
  std::string bytes;
  for (int b = 0x80; b <= 0xFF; ++b) bytes += char(b);
  return bytes;
}

struct ArgumentCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string out;  // speed figures shown as "#"
  int status;
  std::string err = "";  // warnings and causes
};

// Argument vectors of odd shapes get their messages and never a crash.
TEST(HostileInput, ArgumentVectorsOfAnyShape) {
  ScratchFolder dir;
  WriteFile(dir / "in", "some text");
  const std::string high = AllHighBytes();
  WriteFile(dir / high, "named in high bytes");
  const std::string longWord(100000, 'w');
  const std::string longName(250, 'n');
  WriteFile(dir / longName, "a name with no room for the suffix");
  std::string deepPath;
  while (deepPath.size() < 5000) deepPath += "deep/";
  const std::string tooLong = ": File name too long\n";
  const std::string ignoring = "quillfort: ignoring unknown word: ";
  const std::string hidden = "quillfort: ignoring the word after it\n";
  const std::string empty = "quillfort: ignoring an empty argument\n";
  const ArgumentCase cases[] = {
      {"empty words only",
       {"", "", "-p", "pw", ""},
       "you must specify some input files via '-i'!\n",
       1,
       empty + empty + empty},
      {"an empty input",
       {"-p", "pw", "-i", ""},
       "Folders cannot be input: \n",
       1,
       "quillfort: : is a folder\n"},
      {"empty inputs in a batch",
       {"-p", "pw", "-i", "", "", "in"},
       "Folders cannot be input: \nFolders cannot be input: \n" +
           SerialReport("ENCRYPTING", "in", "./in.quillforted"),
       1,
       "quillfort: : is a folder\nquillfort: : is a folder\n"},
      {"dashes and unknown options",
       {"-", "--", "-x", "-p", "pw", "-ii", "in", "-i"},
       "you must specify some input files via '-i'!\n",
       1,
       ignoring + "-\n" + ignoring + "--\n" + hidden + ignoring + "-ii (did you mean -i?)\n" + hidden},
      {"a very long input",
       {"-p", "pw", "-i", longWord},
       "Input file missing: " + longWord + "\n",
       1,
       "quillfort: " + longWord + tooLong},
      {"a very long output",
       {"-p", "pw", "-i", "in", "-o", longWord},
       "will write to: " + longWord + "\nENCRYPTING\ntarget could not be opened!\n",
       1,
       "quillfort: " + longWord + tooLong},
      {"a path deeper than the system allows",
       {"-p", "pw", "-i", deepPath},
       "Input file missing: " + deepPath + "\n",
       1,
       "quillfort: " + deepPath + tooLong},
      {"a target name too long for the folder",
       {"-p", "pw", "-i", longName},
       "ENCRYPTING\ntarget could not be opened!\n",
       1,
       "quillfort: " + longName + ".quillforted" + tooLong},
      {"high bytes in words",
       {high, "-p", "pw", "-k", high + "k", "-i", "in", "-o", high + "out"},
       "key file does not exist! Will use 'quillfort.key' instead.\nwill write to: " + high + "out\n" +
           SerialReport("ENCRYPTING", "in", high + "out"),
       0,
       // Standard error shows no byte that is not valid UTF-8; standard output to a pipe shows them all.
       ignoring + std::string(128, '?') + "\n" + ignoring + std::string(128, '?') + "k\n"},
      {"high bytes in a file name",
       {"-p", "pw", "-i", high},
       SerialReport("ENCRYPTING", high, high + ".quillforted"),
       0},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramResult result = RunProgram(c.arguments, dir.path);
    EXPECT_EQ(WithoutFigures(result.out), c.out);
    EXPECT_TRUE(result.err == c.err) << result.err.substr(0, 300);
    EXPECT_EQ(result.status, c.status);
  }
  EXPECT_EQ(ReadFile(dir / (high + ".quillforted")), Encrypted("named in high bytes", "pw"));
  EXPECT_EQ(ReadFile(dir / (high + "out")), Encrypted("some text", "pw"));
  EXPECT_EQ(ListFolder(dir.path), (std::vector<std::string>{"in", "in.quillforted", longName, high,
                                                            high + ".quillforted", high + "out"}));
}

TEST(HostileInput, ThousandsOfInputs) {
  ScratchFolder dir;
  WriteFile(dir / "a", "first");
  WriteFile(dir / "b", "last");
  std::vector<std::string> arguments{"encrypt", "-p", "pw", "-i", "a"};
  std::string expected = SerialReport("ENCRYPTING", "a", "./a.quillforted");
  for (int i = 0; i < 5000; ++i) {
    arguments.push_back("missing" + std::to_string(i));
    expected += "Input file missing: missing" + std::to_string(i) + "\n";
  }
  arguments.push_back("b");
  expected += SerialReport("ENCRYPTING", "b", "./b.quillforted");
  ProgramResult result = RunProgram(arguments, dir.path);
  EXPECT_EQ(WithoutFigures(result.out), expected);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(ListFolder(dir.path), (std::vector<std::string>{"a", "a.quillforted", "b", "b.quillforted"}));
  EXPECT_EQ(ReadFile(dir / "b.quillforted"), Encrypted("last", "pw"));
}

// Every byte an argument can hold works in a password: the program's result is the
// cipher's, and decrypting gives the file back; a refused password says so and
// writes nothing.
TEST(HostileInput, PasswordsOfEveryByte) {
  ScratchFolder dir;
  const std::string plain = PatternBytes(70000);
  WriteFile(dir / "plain", plain);
  std::string ascending, descending;
  for (int b = 1; b <= 255; ++b) ascending += char(b);
  descending.assign(ascending.rbegin(), ascending.rend());
  for (const std::string& password : {ascending, descending, std::string(100000, '\xff'), std::string("\x01"),
                                      std::string("\xff"), std::string(" "), std::string("-")}) {
    SCOPED_TRACE(password.size());
    ProgramResult encrypted = RunProgram({"e", "-p", password, "-i", "plain", "-o", "enc"}, dir.path);
    ASSERT_EQ(encrypted.status, 0) << encrypted.out;
    EXPECT_TRUE(ReadFile(dir / "enc") == Encrypted(plain, password));
    ProgramResult decrypted = RunProgram({"d", "-p", password, "-i", "enc", "-o", "dec"}, dir.path);
    ASSERT_EQ(decrypted.status, 0) << decrypted.out;
    EXPECT_TRUE(ReadFile(dir / "dec") == plain);
  }
  const std::string before = ReadFile(dir / "enc");
  ProgramResult refused = RunProgram({"e", "-p", "wrap790", "-i", "plain", "-o", "enc"}, dir.path);
  EXPECT_EQ(refused.out, "will write to: enc\nENCRYPTING\n" + std::string(kRefusalMessage) + "\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(ReadFile(dir / "enc") == before);
  EXPECT_EQ(ListFolder(dir.path), (std::vector<std::string>{"dec", "enc", "plain"}));
}

// Empty files and files far larger than their disk use (sparse) go through both
// engines; a size that is no multiple of the chunk size leaves a short last chunk.
TEST(HostileInput, EmptyAndSparseFiles) {
  ScratchFolder dir;
  WriteFile(dir / "empty", "");
  const uint64_t sparseSize = 24 * 1048576 + 3;
  MakeSparseFile(dir / "sparse", sparseSize);
  ProgramResult result = RunProgram({"e", "-p", "pw", "-i", "empty", "sparse"}, dir.path);
  EXPECT_EQ(WithoutFigures(result.out), SerialReport("ENCRYPTING", "empty", "./empty.quillforted") +
                                            ParallelReport("ENCRYPTING", "sparse", "./sparse.quillforted"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(ReadFile(dir / "empty.quillforted"), "");
  EXPECT_TRUE(ReadFile(dir / "sparse.quillforted") == Encrypted(SparseFileContent(sparseSize), "pw"));
  result = RunProgram({"d", "-p", "pw", "-i", "sparse.quillforted", "-o", "back"}, dir.path);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(ReadFile(dir / "back") == SparseFileContent(sparseSize));
}

// The password appears in no message and no file, whatever the run ends with.
TEST(HostileInput, PasswordNeverLeavesTheProcess) {
  ScratchFolder dir;
  const std::string password = "Pw-marker-7c1e9";
  WriteFile(dir / "plain", "nothing secret here");
  MakeSparseFile(dir / "big", 26000000);
  const std::vector<std::vector<std::string>> runs = {
      {"e", "-p", password, "-i", "plain"},
      {"d", "-p", password, "-i", "plain.quillforted", "-o", "back"},
      {"e", "-p", password, "-i", "big", "missing", "", "plain"},
      {"e", "-p", password, "-i", "plain", "-o", "plain"},
      {"e", "-p", password, "-i", "plain", "-o", "/dev/full"},
      {"e", "-p", password, "-i", "plain", "-o"},
      {"e", "-k", "nofile", "-p", password, "-i"},
      {"e", "-p", "wrap790", "-p", password, "-i", "plain", "-o", "nowhere/"},
  };
  for (const auto& arguments : runs) {
    ProgramResult result = RunProgram(arguments, dir.path);
    EXPECT_EQ(result.out.find(password), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find(password), std::string::npos) << result.err;
  }
  for (const std::string& name : ListFolder(dir.path)) {
    EXPECT_EQ(name.find(password), std::string::npos);
    EXPECT_EQ(ReadFile(dir / name).find(password), std::string::npos) << name;
  }
}

}  // namespace

namespace {

// What a terminal shows as text and never obeys: no control byte but the line ends
// (and the carriage returns a terminal adds to them), no DEL, only whole UTF-8
// sequences, none of them a C1 control.
bool Harmless(const std::string& text, bool terminal) {
  for (size_t i = 0; i < text.size();) {
    auto byte = uint8_t(text[i]);
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\n' && !(terminal && byte == '\r')) || byte == 0x7F) return false;
      ++i;
      continue;
    }
    size_t length = (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || byte < 0xC2 || byte > 0xF4 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((uint8_t(text[i + k]) & 0xC0) != 0x80) return false;
    }
    if (byte == 0xC2 && uint8_t(text[i + 1]) < 0xA0) return false;  // C1
    i += length;
  }
  return true;
}

// Names from outside (files, folders, words typed) with bytes a terminal would obey or
// garble pass every message that shows them: scrubbed on standard error, and on
// standard output while it is a terminal; a pipe gets them as they are.
TEST(HostileInput, NamesNeverReachATerminalAsControls) {
  const std::string names[] = {
      "esc\x1b[31mRED\x1b]0;title\x07", "cr\rover", "nl\nline", "del\x7f", "bad\xff\xfe",
      std::string("c1\xc2\x9b") + "2J"};
  for (const std::string& n : names) {
    SCOPED_TRACE(::testing::PrintToString(n));
    ScratchFolder dir;
    WriteFile(dir / ("f" + n), "text");
    WriteFile(dir / ("kept" + n), "text");
    WriteFile(dir / ("kept" + n + ".quillforted"), "older");
    mkdir((dir / ("d" + n)).c_str(), 0755);
    mkdir((dir / ("t" + n)).c_str(), 0755);
    ASSERT_EQ(symlink("x", (dir / ("t" + n + "/l" + n)).c_str()), 0);
    struct Run {
      std::vector<std::string> arguments;
      bool namesOnStandardOutput;
    };
    const Run runs[] = {
        {{"e", "-f", "-p", "pw", "-i", "f" + n}, true},                         // the report
        {{"e", "-f", "-p", "pw", "-i", "f" + n, "-o", "o" + n}, true},          // will write to
        {{"e", "-f", "-p", "pw", "-i", "gone" + n, "f" + n, "-o", "."}, true},  // missing, with its cause
        {{"e", "-f", "-p", "pw", "-i", "d" + n}, true},                         // a folder
        {{"e", "-f", "-p", "pw", "-i", "f" + n, "-o", "f" + n}, true},          // the input itself
        {{"e", "-p", "pw", "-n", "-i", "kept" + n}, true},                      // not replaced
        {{"e", "-f", "-p", "pw", "-r", "-i", "t" + n}, false},                  // a link passed over
        {{"e", "-f", "-p", "pw", "word" + n, "-i", "f" + n}, true},             // an unknown word
        {{"e", "-f", "--password-file", "pf" + n, "-i", "f" + n}, true},  // an unreadable password source
    };
    for (const Run& run : runs) {
      SCOPED_TRACE(::testing::PrintToString(run.arguments));
      ProgramResult piped = RunProgram(run.arguments, dir.path);
      EXPECT_TRUE(Harmless(piped.err, false)) << ::testing::PrintToString(piped.err);
      if (run.namesOnStandardOutput) {
        EXPECT_NE(piped.out.find(n), std::string::npos) << ::testing::PrintToString(piped.out);
      }
      PtySession terminal(run.arguments, dir.path);
      WaitForExit(terminal);
      EXPECT_TRUE(Harmless(terminal.screen, true)) << ::testing::PrintToString(terminal.screen);
      EXPECT_FALSE(terminal.screen.empty());
    }
    // The question before replacing a file names it too, on the terminal.
    PtySession asked({"e", "-p", "pw", "-i", "f" + n}, dir.path);
    ASSERT_TRUE(WaitForScreen(asked, "? [y/N] ")) << ::testing::PrintToString(asked.screen);
    Type(asked, "n\n");
    WaitForExit(asked);
    EXPECT_TRUE(Harmless(asked.screen, true)) << ::testing::PrintToString(asked.screen);
  }
}

}  // namespace
