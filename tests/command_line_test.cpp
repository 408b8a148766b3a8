// SPDX-License-Identifier: Apache-2.0
// End to end: the built program in a scratch folder, its standard output byte for
// byte (speed figures masked), its exit status and the files it leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cipher/cipher.h"
#include "expected_bytes.h"
#include "report_text.h"
#include "run_program.h"

namespace {

const std::string kUsage =
    "QUILLFORT February 6th, 2022\n"
    "program for encoding and decoding files with a symmetric encryption method.\n"
    "Quillfort will use multiple processors, when files are larger than 25MB.\n"
    "./quillfort {encrypt/decrypt} [options]\n"
    "OPTIONS:\n"
    "-i (source) (source) (...) - input files\n"
    "-o (path) - output file or output folder (optional)\n"
    "-k (keyfile) - input/output for a key\n"
    "     if '-k' is not set then program will ask for password!\n";
const std::string kNoInput = "you must specify some input files via '-i'!\n";
const std::string kRefusal = "Cannot accept password because no good encryption function can be found!\n";
const std::string kKeyFileNotice = "key file does not exist! Will use 'quillfort.key' instead.\n";

// Builds the expected serial-engine report for one input and its target; the target is compared as
// written, so single-input cases pass "dir/a.txt.quillforted" while batch cases pass
// "./a.txt.quillforted".
std::string Enc(const std::string& input, const std::string& target) {
  return SerialReport("ENCRYPTING", input, target);
}
// Same as Enc but with the DECRYPTING header; Enc and Dec differ only in that word handed to
// SerialReport.
std::string Dec(const std::string& input, const std::string& target) {
  return SerialReport("DECRYPTING", input, target);
}

// A layout entry ending with "/" is a folder, anything else a file holding its own name.
void Lay(const ScratchFolder& dir, const std::vector<std::string>& layout) {
  // Lays out the scratch folder before a run: each entry is created once, in the order given.
  for (const std::string& entry : layout) {
    // A trailing slash marks a folder, e.g. "out/"; create_directories also accepts a folder that
    // an earlier file entry already produced as a parent.
    if (entry.back() == '/') {
      std::filesystem::create_directories(dir / entry);
    } else {
      // Parents are created first, so "dir/a.txt" alone yields the folder dir and the file, and
      // the expected trees then list "dir/" as well.
      std::filesystem::create_directories(std::filesystem::path(dir / entry).parent_path());
      // Each file holds "content of " plus its own entry, so no two laid-out files share their
      // bytes.
      WriteFile(dir / entry, "content of " + entry);
    }
  }
}

// One end-to-end run: the files laid out beforehand, the argument words, and what the run must
// produce on standard output, in its exit status, on standard error and in the folder.
struct Case {
  std::string name;
  std::vector<std::string> layout;
  std::vector<std::string> arguments;
  std::string expected;  // standard output, figures masked
  int status;
  // Written in sorted path order with folders ending in "/", as every case lists it; layout order
  // does not matter, e.g. {"v/", "m/"} is expected back as {"m/", "v/"}.
  std::vector<std::string> after;  // the folder's tree afterwards
  // Defaults to empty, so a case that omits it asserts that nothing at all reaches standard error.
  std::string err = "";            // standard error: causes and warnings
};

// Each case gets its own ScratchFolder, so no case sees another's files; relative words such as
// "a" or "out/" resolve against it because RunProgram is given dir.path.
void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  ScratchFolder dir;
  Lay(dir, c.layout);
  ProgramResult result = RunProgram(c.arguments, dir.path);
  // Only standard output passes through WithoutFigures; standard error is compared raw. All four
  // checks are EXPECT rather than ASSERT, so one failing case reports every mismatch at once.
  EXPECT_EQ(WithoutFigures(result.out), c.expected);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(FolderTree(dir.path), c.after);
}

// Runs the parser's corner cases through the built program to confirm what they lead to in
// practice: which files get written, the exit status, and the ignore warnings on standard error.
TEST(CommandLine, Parsing) {
  // Status is 1 whenever any input fails, even if others were written; for example, "mode word
  // after -i" still encrypts a.txt but exits 1 because "decrypt" was taken as a missing input.
  const Case cases[] = {
      {"empty command line", {}, {}, kUsage, 0, {}},
      {"only unknown words",
       {"a"},
       {"-x", "", "-p", "pw"},
       kNoInput,
       1,
       {"a"},
       "quillfort: ignoring unknown word: -x\nquillfort: ignoring the word after it\n"},
      {"-p last", {"a"}, {"-i", "a", "-p"}, "missing argument for -p!\n", 1, {"a"}},
      {"-o last", {"a"}, {"-p", "pw", "-i", "a", "-o"}, "missing argument for -o!\n", 1, {"a"}},
      {"-k last", {"a"}, {"-p", "pw", "-i", "a", "-k"}, "missing argument for -k!\n", 1, {"a"}},
      {"-i last collects nothing", {}, {"-p", "pw", "-i"}, kNoInput, 1, {}},
      {"mode word after -i is an input",
       {"a.txt"},
       {"-i", "a.txt", "decrypt", "-p", "pw"},
       Enc("a.txt", "./a.txt.quillforted") + "Input file missing: decrypt\n",
       1,
       {"a.txt", "a.txt.quillforted"},
       "quillfort: decrypt: No such file or directory\n"},
      {"mode word before -i",
       {"a.txt.quillforted"},
       {"decrypt", "-i", "a.txt.quillforted", "-p", "pw"},
       Dec("a.txt.quillforted", "a.txt"),
       0,
       {"a.txt", "a.txt.quillforted"}},
      {"-i stops at a dash word",
       {"a", "b"},
       {"-i", "a", "-x", "b", "-p", "pw"},
       Enc("a", "a.quillforted"),
       0,
       {"a", "a.quillforted", "b"},
       "quillfort: ignoring unknown word: -x\nquillfort: ignoring the word after it\n"},
      {"-o takes the next word verbatim",
       {"a.txt"},
       {"-o", "-i", "a.txt", "-p", "pw"},
       kNoInput,
       1,
       {"a.txt"},
       "quillfort: ignoring unknown word: a.txt\n"},
      {"-p takes a dash word",
       {"a"},
       {"-p", "-i", "-i", "a"},
       Enc("a", "a.quillforted"),
       0,
       {"a", "a.quillforted"}},
      {"-k with an existing file",
       {"key", "a"},
       {"-k", "key", "-i", "a", "-p", "pw"},
       Enc("a", "a.quillforted"),
       0,
       {"a", "a.quillforted", "key"}},
      {"-k with a missing file",
       {"a"},
       {"-k", "nokey", "-i", "a", "-p", "pw"},
       kKeyFileNotice + Enc("a", "a.quillforted"),
       0,
       {"a", "a.quillforted"},
       "quillfort: ignoring unknown word: nokey\n"},
      {"-k before an option",
       {"a"},
       {"-k", "-i", "a", "-p", "pw"},
       kKeyFileNotice + Enc("a", "a.quillforted"),
       0,
       {"a", "a.quillforted"}},
      {"-k with a folder",
       {"f/", "a"},
       {"-p", "pw", "-k", "f", "-i", "a"},
       kKeyFileNotice + Enc("a", "a.quillforted"),
       0,
       {"a", "a.quillforted", "f/"},
       "quillfort: ignoring unknown word: f\n"},
      {"later words win",
       {"a", "out/"},
       {"d", "-o", "elsewhere", "e", "-p", "x", "-i", "a", "-p", "pw", "-o", "out"},
       Enc("a", "out/a.quillforted"),
       0,
       {"a", "out/", "out/a.quillforted"}},
      {"words are matched whole",
       {"a"},
       {"encrypted", "-I", "a", "-p", "pw", "-ii", "a"},
       kNoInput,
       1,
       {"a"},
       "quillfort: ignoring unknown word: encrypted\nquillfort: ignoring unknown word: -I (did you mean "
       "-i?)\nquillfort: ignoring the word after it\nquillfort: ignoring unknown word: -ii (did you mean "
       "-i?)\nquillfort: ignoring the word after it\n"},
      {"a mistyped -p hides the password",
       {"a"},
       {"e", "-P", "MySecret99", "-i", "a", "-p", "pw"},
       Enc("a", "a.quillforted"),
       0,
       {"a", "a.quillforted"},
       "quillfort: ignoring unknown word: -P (did you mean -p?)\nquillfort: ignoring the word after it\n"},
      {"mount without its folders",
       {},
       {"mount", "-p", "pw"},
       "",
       1,
       {},
       "quillfort: mount: missing VAULT and MOUNTPOINT\n"
       "Usage: quillfort mount VAULT MOUNTPOINT [-p PASSWORD] [-f] [--read-only]\n"},
      {"mount with a word of a transform",
       {"v/", "m/"},
       {"mount", "v", "m", "-i", "a"},
       "",
       1,
       {"m/", "v/"},
       "quillfort: mount: -i is not used with mount\n"
       "Usage: quillfort mount VAULT MOUNTPOINT [-p PASSWORD] [-f] [--read-only]\n"},
      {"unmount with a mistyped option",
       {"m/"},
       {"unmount", "m", "-P", "MySecret99"},
       "",
       1,
       {"m/"},
       "quillfort: unmount: unknown option: -P\nUsage: quillfort unmount MOUNTPOINT\n"},
      {"a second -i adds",
       {"a", "b"},
       {"-i", "a", "-p", "pw", "-i", "b"},
       Enc("a", "./a.quillforted") + Enc("b", "./b.quillforted"),
       0,
       {"a", "a.quillforted", "b", "b.quillforted"}},
  };
  for (const Case& c : cases) Check(c);
}

// With one input the target sits beside it, the suffix added or stripped; an -o naming an existing
// folder puts it inside, and any other -o names the file itself and is announced with "will write
// to:".
TEST(CommandLine, SingleInputTargets) {
  // Decrypting without the suffix is refused unless -o gives a name; the suffix check is
  // case-sensitive, so "a.QUILLFORTED" needs -o too.
  const Case cases[] = {
      {"encrypt beside the input",
       {"dir/a.txt"},
       {"e", "-p", "pw", "-i", "dir/a.txt"},
       Enc("dir/a.txt", "dir/a.txt.quillforted"),
       0,
       {"dir/", "dir/a.txt", "dir/a.txt.quillforted"}},
      {"decrypt strips the suffix",
       {"dir/a.txt.quillforted"},
       {"dec", "-p", "pw", "-i", "dir/a.txt.quillforted"},
       Dec("dir/a.txt.quillforted", "dir/a.txt"),
       0,
       {"dir/", "dir/a.txt", "dir/a.txt.quillforted"}},
      {"into a folder",
       {"dir/a.txt", "out/"},
       {"enc", "-p", "pw", "-i", "dir/a.txt", "-o", "out"},
       Enc("dir/a.txt", "out/a.txt.quillforted"),
       0,
       {"dir/", "dir/a.txt", "out/", "out/a.txt.quillforted"}},
      {"into a folder ending in /",
       {"a.txt", "out/"},
       {"-p", "pw", "-i", "a.txt", "-o", "out/"},
       Enc("a.txt", "out/a.txt.quillforted"),
       0,
       {"a.txt", "out/", "out/a.txt.quillforted"}},
      {"decrypt into a folder",
       {"a.txt.quillforted", "out/"},
       {"d", "-p", "pw", "-i", "a.txt.quillforted", "-o", "out"},
       Dec("a.txt.quillforted", "out/a.txt"),
       0,
       {"a.txt.quillforted", "out/", "out/a.txt"}},
      {"decrypt without suffix into a folder",
       {"a.txt", "out/"},
       {"d", "-p", "pw", "-i", "a.txt", "-o", "out"},
       Dec("a.txt", "out/a.txt"),
       0,
       {"a.txt", "out/", "out/a.txt"}},
      {"named output, encrypt",
       {"a.txt"},
       {"-p", "pw", "-i", "a.txt", "-o", "b.bin"},
       "will write to: b.bin\n" + Enc("a.txt", "b.bin"),
       0,
       {"a.txt", "b.bin"}},
      {"named output, decrypt",
       {"a.txt.quillforted"},
       {"d", "-p", "pw", "-i", "a.txt.quillforted", "-o", "x.quillforted"},
       "will write to: x.quillforted\n" + Dec("a.txt.quillforted", "x.quillforted"),
       0,
       {"a.txt.quillforted", "x.quillforted"}},
      {"decrypt without suffix or -o",
       {"a.txt"},
       {"d", "-p", "pw", "-i", "a.txt"},
       "input does not end with .quillforted, use '-o' to name the output!\n",
       1,
       {"a.txt"}},
      {"suffix is case-sensitive",
       {"a.QUILLFORTED"},
       {"d", "-p", "pw", "-i", "a.QUILLFORTED"},
       "input does not end with .quillforted, use '-o' to name the output!\n",
       1,
       {"a.QUILLFORTED"}},
      {"single folder input",
       {"dir/"},
       {"-p", "pw", "-i", "dir"},
       "Folders cannot be input: dir\n",
       1,
       {"dir/"},
       "quillfort: dir: is a folder (-r walks it)\n"},
      {"single missing input",
       {},
       {"-p", "pw", "-i", "nope"},
       "Input file missing: nope\n",
       1,
       {},
       "quillfort: nope: No such file or directory\n"},
      {"output into a missing folder",
       {"a"},
       {"-p", "pw", "-i", "a", "-o", "no/b"},
       "will write to: no/b\nENCRYPTING\ntarget could not be opened!\n",
       1,
       {"a"},
       "quillfort: no/b: No such file or directory\n"},
  };
  for (const Case& c : cases) Check(c);
}

// With several inputs, targets go to "./name" in the current folder unless -o names an existing
// folder. An -o that is a file or missing stops the run before any input, while a bad single input
// is skipped and the rest still run.
TEST(CommandLine, BatchTargets) {
  // In the bare-suffix case, stripping ".quillforted" leaves an empty name, so the target is "./"
  // itself; opening it fails, and b.quillforted is still decrypted.
  const Case cases[] = {
      {"into the current folder",
       {"dir/a.txt", "b.txt"},
       {"-p", "pw", "-i", "dir/a.txt", "b.txt"},
       Enc("dir/a.txt", "./a.txt.quillforted") + Enc("b.txt", "./b.txt.quillforted"),
       0,
       {"a.txt.quillforted", "b.txt", "b.txt.quillforted", "dir/", "dir/a.txt"}},
      {"decrypt into a folder",
       {"a.quillforted", "b", "out/"},
       {"d", "-p", "pw", "-i", "a.quillforted", "b", "-o", "out/"},
       Dec("a.quillforted", "out/a") + Dec("b", "out/b"),
       0,
       {"a.quillforted", "b", "out/", "out/a", "out/b"}},
      {"output is a file",
       {"a", "b"},
       {"-p", "pw", "-i", "a", "b", "-o", "a"},
       "output directory is unavailable!\n",
       1,
       {"a", "b"},
       "quillfort: a: Not a directory\n"},
      {"output is missing",
       {"a", "b"},
       {"-p", "pw", "-i", "a", "b", "-o", "nowhere"},
       "output directory is unavailable!\n",
       1,
       {"a", "b"},
       "quillfort: nowhere: No such file or directory\n"},
      {"folders, empty and missing names are skipped",
       {"dir/", "b"},
       {"-p", "pw", "-i", "dir", "", "nope", "b"},
       "Folders cannot be input: dir\nFolders cannot be input: \nInput file missing: nope\n" +
           Enc("b", "./b.quillforted"),
       1,
       {"b", "b.quillforted", "dir/"},
       "quillfort: dir: is a folder (-r walks it)\nquillfort: : is a folder\nquillfort: nope: No such file "
       "or directory\n"},
      {"decrypting a bare suffix names the folder",
       {".quillforted", "b.quillforted"},
       {"d", "-p", "pw", "-i", ".quillforted", "b.quillforted"},
       "DECRYPTING\ntarget could not be opened!\n" + Dec("b.quillforted", "./b"),
       1,
       {".quillforted", "b", "b.quillforted"},
       "quillfort: ./: Is a directory\n"},
      {"decrypt in place would overwrite the input",
       {"a", "b.quillforted"},
       {"d", "-p", "pw", "-i", "a", "b.quillforted"},
       "input and output are the same file: a\n" + Dec("b.quillforted", "./b"),
       1,
       {"a", "b", "b.quillforted"},
       "quillfort: ./a: is the input itself\n"},
  };
  for (const Case& c : cases) Check(c);
}

// The same-file check is made on the files themselves, not their spellings: "./a.txt", the folder
// "." (decrypting a.txt there targets ./a.txt) and both kinds of link must all be caught before
// writing.
TEST(CommandLine, InputNeverOverwritesItself) {
  const std::string same = "input and output are the same file: a.txt\n";
  const Case cases[] = {
      {"same path",
       {"a.txt"},
       {"-p", "pw", "-i", "a.txt", "-o", "a.txt"},
       "will write to: a.txt\n" + same,
       1,
       {"a.txt"},
       "quillfort: a.txt: is the input itself\n"},
      {"./ spelling",
       {"a.txt"},
       {"-p", "pw", "-i", "a.txt", "-o", "./a.txt"},
       "will write to: ./a.txt\n" + same,
       1,
       {"a.txt"},
       "quillfort: ./a.txt: is the input itself\n"},
      {"into its own folder",
       {"a.txt"},
       {"d", "-p", "pw", "-i", "a.txt", "-o", "."},
       same,
       1,
       {"a.txt"},
       "quillfort: ./a.txt: is the input itself\n"},
  };
  for (const Case& c : cases) Check(c);

  // Links: the same file under another name.
  for (bool hard : {false, true}) {
    // A fresh folder for each kind of link, so the name "other" is free each time.
    ScratchFolder dir;
    WriteFile(dir / "a.txt", "only copy");
    // link makes a second name for the same file, while symlink makes "other" point at the
    // relative name "a.txt" inside the folder; both return 0 on success.
    ASSERT_EQ(hard ? link((dir / "a.txt").c_str(), (dir / "other").c_str())
                   : symlink("a.txt", (dir / "other").c_str()),
              0);
    // "other" exists as a file, so -o is a named single output, and the program must see through
    // the link to reject it.
    ProgramResult result = RunProgram({"-p", "pw", "-i", "a.txt", "-o", "other"}, dir.path);
    EXPECT_EQ(result.out, "will write to: other\n" + same);
    EXPECT_EQ(result.status, 1);
    // The decisive check: the only copy still holds its text. Standard error is not compared here.
    EXPECT_EQ(ReadFile(dir / "a.txt"), "only copy");
  }
}

// The missing input is reported first, then the ENCRYPTING header, then the refusal, and neither a
// nor b gets a target. So inputs are vetted before the password, and the refusal comes before the
// first target is created.
TEST(CommandLine, RefusedPasswordEndsTheRunBeforeAnyFile) {
  // "wrap790" draws no acceptable table set in a thousand attempts.
  Check({"refused",
         {"a", "b"},
         {"-p", "wrap790", "-i", "nope", "a", "b"},
         "Input file missing: nope\nENCRYPTING\n" + kRefusal,
         1,
         {"a", "b"},
         "quillfort: nope: No such file or directory\n"});
}

// Files from 25,000,000 bytes on go to the parallel engine, which writes the same
// bytes as the serial one and reports without the cipher-only line.
TEST(CommandLine, RoundTripsOnBothEngines) {
  for (size_t size : {size_t(0), size_t(70000), size_t(24999999), size_t(25000000)}) {
    SCOPED_TRACE(size);
    ScratchFolder dir;
    const std::string plain = PatternBytes(size, size);
    WriteFile(dir / "f", plain);
    const bool parallel = size >= 25000000;
    ProgramResult enc = RunProgram({"-p", "round trip", "-i", "f"}, dir.path);
    std::string report =
        parallel ? ParallelReport("ENCRYPTING", "f", "f.quillforted") : Enc("f", "f.quillforted");
    EXPECT_EQ(WithoutFigures(enc.out), report);
    EXPECT_EQ(enc.status, 0);

    // Encrypted derives the expected bytes apart from the program. Comparing with == inside
    // EXPECT_TRUE keeps gtest from printing up to 25 MB of file contents on failure.
    EXPECT_TRUE(ReadFile(dir / "f.quillforted") == Encrypted(plain, "round trip"));

    // Decrypting to g with -o leaves f in place, so the round trip can be compared against the
    // original bytes.
    ProgramResult dec = RunProgram({"-p", "round trip", "d", "-i", "f.quillforted", "-o", "g"}, dir.path);
    EXPECT_EQ(dec.status, 0);
    EXPECT_TRUE(ReadFile(dir / "g") == plain);
    // The tree must hold exactly these three names, so neither engine may leave extra files
    // behind.
    EXPECT_EQ(FolderTree(dir.path), (std::vector<std::string>{"f", "f.quillforted", "g"}));
  }
}

// Started with standard output closed, the program must not let the target take
// its place: no message may end up inside the encrypted file.
TEST(CommandLine, ClosedStandardOutputNeverReceivesData) {
  ScratchFolder dir;
  WriteFile(dir / "a", "secret text");
  // >&- and 2>&- close descriptors 1 and 2 before exec, so the program starts without them; the
  // target then must hold only ciphertext. QUILLFORT_BINARY is a string literal joined to the
  // command at compile time.
  std::string command = "cd '" + dir.path + "' && exec '" QUILLFORT_BINARY "' -p pw -i a >&- 2>&-";
  // std::system returns the shell's status, which after exec is the program's own; 0 means the run
  // succeeded despite having nowhere to print.
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadFile(dir / "a.quillforted"), Encrypted("secret text", "pw"));

  // A standard output that cannot take the messages fails the run.
  command = "cd '" + dir.path + "' && exec '" QUILLFORT_BINARY "' -p pw -i a -o b >/dev/full";
  EXPECT_NE(std::system(command.c_str()), 0);
}

}  // namespace
