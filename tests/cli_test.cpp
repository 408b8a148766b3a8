// SPDX-License-Identifier: Apache-2.0
// The command line in process: argument vectors through the parser into run options
// and messages, and the parser and the suggestions against the table of words.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "cli/command_line.h"
#include "cli/help_text.h"
#include "cli/word_suggestion.h"
#include "cli/word_table.h"
#include "run_program.h"

namespace {

// The fields that differ from a fresh RunOptions, in their order: "inputs [a][b], mode decrypt".
std::string Describe(const RunOptions& o) {
  const RunOptions fresh;
  std::vector<std::string> parts;
  auto text = [&](const char* name, const std::string& value, const std::string& initial) {
    if (value != initial) parts.push_back(std::string(name) + " [" + value + "]");
  };
  auto flag = [&](const char* name, bool value) {
    if (value) parts.emplace_back(name);
  };
  if (o.command != fresh.command) parts.push_back(o.command == Command::mount ? "mount" : "unmount");
  text("vault", o.vault, fresh.vault);
  text("mountPoint", o.mountPoint, fresh.mountPoint);
  flag("foreground", o.foreground);
  flag("readOnly", o.readOnly);
  text("output", o.output, fresh.output);
  if (!o.inputs.empty()) {
    std::string inputs = "inputs ";
    for (const std::string& input : o.inputs) inputs += "[" + input + "]";
    parts.push_back(inputs);
  }
  if (o.mode != fresh.mode) parts.emplace_back("decrypt");
  text("password", o.password, fresh.password);
  flag("sync", o.sync);
  flag("quiet", o.quiet);
  if (o.replacing != fresh.replacing)
    parts.push_back(o.replacing == Replacing::always ? "force" : "noClobber");
  flag("recursive", o.recursive);
  flag("removeSources", o.removeSources);
  if (o.passwordSource != fresh.passwordSource) {
    const char* source = o.passwordSource == PasswordSource::file         ? "passwordFile"
                         : o.passwordSource == PasswordSource::descriptor ? "passwordFd"
                                                                          : "passwordEnv";
    text(source, o.passwordSourceValue, "");
  }
  flag("twoWays", o.passwordGivenTwoWays);
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : ", ") + part;
  return joined;
}

std::string Words(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += "[" + word + "]";
  return text;
}

struct ParseCase {
  std::vector<std::string> arguments;
  ParseOutcome outcome;
  std::string options;  // as Describe shows it
  std::string warnings = "";
  std::string failure = "";
  std::string notices = "";
  std::string secret = "";  // a word no message may show
};

void Check(const ParseCase& c) {
  SCOPED_TRACE(Words(c.arguments));
  RunOptions options;
  ParseMessages messages;
  EXPECT_EQ(ParseCommandLine(c.arguments, options, messages), c.outcome);
  EXPECT_EQ(Describe(options), c.options);
  EXPECT_EQ(messages.warnings, c.warnings);
  EXPECT_EQ(messages.failure, c.failure);
  EXPECT_EQ(messages.notices, c.notices);
  if (!c.secret.empty()) {
    for (const std::string* text : {&messages.warnings, &messages.failure, &messages.notices}) {
      EXPECT_EQ(text->find(c.secret), std::string::npos) << *text;
    }
  }
}

const std::string kIgnoring = "quillfort: ignoring unknown word: ";
const std::string kHidden = "quillfort: ignoring the word after it\n";
const std::string kKeyNotice = "key file does not exist! Will use 'quillfort.key' instead.\n";

TEST(Parse, TransformWords) {
  ScratchFolder dir;
  const std::string key = dir / "key";
  WriteFile(key, "");
  const ParseCase cases[] = {
      {{}, ParseOutcome::run, ""},
      {{"encrypt"}, ParseOutcome::run, ""},
      {{"dec"}, ParseOutcome::run, "decrypt"},
      // A mode word after -i is an input; before it, a mode.
      {{"-i", "a.txt", "decrypt"}, ParseOutcome::run, "inputs [a.txt][decrypt]"},
      {{"decrypt", "-i", "a.txt"}, ParseOutcome::run, "inputs [a.txt], decrypt"},
      // -i collects the empty word and a lone "-", and stops at a word starting with '-'.
      {{"-i", "", "-", "a", "-q", "b"}, ParseOutcome::run, "inputs [][-][a], quiet", kIgnoring + "b\n"},
      {{"-i", "a", "-p", "pw", "-i", "b"}, ParseOutcome::run, "inputs [a][b], password [pw]"},
      {{"-p", "pw", "-i"}, ParseOutcome::run, "password [pw]"},
      // -o and -p take the next word verbatim.
      {{"-o", "-i", "a.txt"}, ParseOutcome::run, "output [-i]", kIgnoring + "a.txt\n"},
      {{"-p", "-i", "-i", "a"}, ParseOutcome::run, "inputs [a], password [-i]"},
      {{"-p", ""}, ParseOutcome::run, ""},
      {{"-p", "-h"}, ParseOutcome::run, "password [-h]"},
      // Later words win.
      {{"d", "-o", "x", "e", "-p", "x", "-o", "out", "-p", "pw", "-f", "-n"},
       ParseOutcome::run,
       "output [out], password [pw], noClobber"},
      {{"-n", "--force", "-r", "--rm", "--sync", "--quiet"},
       ParseOutcome::run,
       "sync, quiet, force, recursive, removeSources"},
      // -k consumes an existing file only; otherwise the word after it is read as any word.
      {{"-k", key, "-i", "a"}, ParseOutcome::run, "inputs [a]"},
      {{"-k", "nokey", "-i", "a"}, ParseOutcome::run, "inputs [a]", kIgnoring + "nokey\n", "", kKeyNotice},
      {{"-k", "-i", "a"}, ParseOutcome::run, "inputs [a]", "", "", kKeyNotice},
      {{"-k", dir.path, "d"}, ParseOutcome::run, "decrypt", kIgnoring + dir.path + "\n", "", kKeyNotice},
      // Words are matched whole and case-sensitively.
      {{"encrypted", "-I", "-p", "pw", "-ii"},
       ParseOutcome::run,
       "password [pw]",
       kIgnoring + "encrypted\n" + kIgnoring + "-I (did you mean -i?)\n" + kIgnoring +
           "-ii (did you mean -i?)\n"},
      {{"mout"}, ParseOutcome::run, "", kIgnoring + "mout (did you mean mount?)\n"},
      {{"e", "mount", "v", "m"},
       ParseOutcome::run,
       {},
       kIgnoring + "mount\n" + kIgnoring + "v\n" + kIgnoring + "m\n"},
      {{"-i", "mount"}, ParseOutcome::run, "inputs [mount]"},
      {{"-x", "", "-p", "pw"}, ParseOutcome::run, "password [pw]", kIgnoring + "-x\n" + kHidden},
      {{"", "x"}, ParseOutcome::run, "", "quillfort: ignoring an empty argument\n" + kIgnoring + "x\n"},
  };
  for (const ParseCase& c : cases) Check(c);
}

TEST(Parse, MissingArgumentEndsParsing) {
  for (std::string option : {"-o", "-p", "-k", "--password-file", "--password-fd", "--password-env"}) {
    Check({{"-i", "a", option},
           ParseOutcome::missingArgument,
           "inputs [a]",
           "",
           "missing argument for " + option + "!\n"});
  }
  Check({{"-P", "-p"},
         ParseOutcome::missingArgument,
         "",
         kIgnoring + "-P (did you mean -p?)\n",
         "missing argument for -p!\n"});
}

// The first -h, --help or --version in an option's place ends parsing, messages and
// missing arguments unsaid.
TEST(Parse, HelpAndVersion) {
  const ParseCase cases[] = {
      {{"-i", "a", "-h", "-p"}, ParseOutcome::help, "inputs [a]"},
      {{"--version", "--help"}, ParseOutcome::version, ""},
      {{"-k", "-h"}, ParseOutcome::help, "", "", "", kKeyNotice},
      {{"mount", "--help"}, ParseOutcome::help, "mount"},
      {{"unmount", "m", "--version"}, ParseOutcome::version, "unmount, mountPoint [m]"},
  };
  for (const ParseCase& c : cases) Check(c);
}

TEST(Parse, PasswordSources) {
  const ParseCase cases[] = {
      {{"--password-file", "f"}, ParseOutcome::run, "passwordFile [f]"},
      {{"--password-env", "A", "--password-env", "B"}, ParseOutcome::run, "passwordEnv [B]"},
      {{"--password-env", "A", "--password-fd", "3"}, ParseOutcome::run, "passwordFd [3], twoWays"},
      {{"-p", "pw", "--password-fd", "3"}, ParseOutcome::run, "password [pw], passwordFd [3], twoWays"},
      {{"-p", "", "--password-fd", "3"}, ParseOutcome::run, "passwordFd [3]"},
  };
  for (const ParseCase& c : cases) Check(c);
}

// A mistyped option's value may be a password: the word after an unknown word that
// starts with '-' is never shown. Known words after it keep their meaning.
TEST(Parse, WordAfterAnUnknownOptionIsNeverShown) {
  const std::string mistypedP = kIgnoring + "-P (did you mean -p?)\n";
  const ParseCase cases[] = {
      {{"e", "-P", "MySecret99", "-i", "a"},
       ParseOutcome::run,
       "inputs [a]",
       mistypedP + kHidden,
       "",
       "",
       "MySecret99"},
      {{"-i", "a", "-x", "b"}, ParseOutcome::run, "inputs [a]", kIgnoring + "-x\n" + kHidden},
      {{"-P", "-i", "a"}, ParseOutcome::run, "inputs [a]", mistypedP},
      {{"-P", "decrypt"}, ParseOutcome::run, "decrypt", mistypedP},
      {{"-P", "-p", "pw"}, ParseOutcome::run, "password [pw]", mistypedP},
      {{"-P", "--help"}, ParseOutcome::help, "", mistypedP},
      {{"-P", ""}, ParseOutcome::run, "", mistypedP + kHidden},
      {{"-p", "pw", "-P"}, ParseOutcome::run, "password [pw]", mistypedP},
      // Only the next word is hidden...
      {{"-x", "pw", "c"},
       ParseOutcome::run,
       "",
       kIgnoring + "-x\n" + kHidden + kIgnoring + "c\n",
       "",
       "",
       "pw"},
      // ...unless it looks like an option itself, as a password may.
      {{"-P", "-Secret1", "Secret2", "-i", "a"},
       ParseOutcome::run,
       "inputs [a]",
       mistypedP + kHidden + kHidden,
       "",
       "",
       "Secret"},
      // A lone "-" names standard input, not an option.
      {{"-", "x"}, ParseOutcome::run, "", kIgnoring + "-\n" + kIgnoring + "x\n"},
      // A shown word after a known option starts afresh.
      {{"-x", "-q", "y"}, ParseOutcome::run, "quiet", kIgnoring + "-x\n" + kIgnoring + "y\n"},
      {{"-k", "nokey", "-x", "pw"},
       ParseOutcome::run,
       {},
       kIgnoring + "nokey\n" + kIgnoring + "-x\n" + kHidden,
       "",
       kKeyNotice,
       "pw"},
  };
  for (const ParseCase& c : cases) Check(c);
}

const std::string kMountUsage = "Usage: quillfort mount VAULT MOUNTPOINT [-p PASSWORD] [-f] [--read-only]\n";
const std::string kUnmountUsage = "Usage: quillfort unmount MOUNTPOINT\n";

TEST(Parse, MountAndUnmount) {
  const std::string mount = "mount";
  const std::string unmount = "unmount";
  const ParseCase cases[] = {
      {{"mount", "v", "m"}, ParseOutcome::run, "mount, vault [v], mountPoint [m]"},
      {{"mount", "-p", "pw", "v", "-f", "m", "--read-only"},
       ParseOutcome::run,
       "mount, vault [v], mountPoint [m], foreground, readOnly, password [pw]"},
      {{"mount", "v", "m", "--password-env", "KEY"},
       ParseOutcome::run,
       "mount, vault [v], mountPoint [m], passwordEnv [KEY]"},
      {{"mount", "v", "m", "-p", "x", "--password-file", "f"},
       ParseOutcome::run,
       "mount, vault [v], mountPoint [m], password [x], passwordFile [f], twoWays"},
      // The value of -p is taken whatever it holds, so -f is no option here.
      {{"mount", "-p", "-f", "v", "m"}, ParseOutcome::run, "mount, vault [v], mountPoint [m], password [-f]"},
      {{"mount", "v", "m", "-p"},
       ParseOutcome::missingArgument,
       "mount, vault [v], mountPoint [m]",
       "",
       "missing argument for -p!\n"},
      {{"mount"},
       ParseOutcome::wrongUsage,
       mount,
       "",
       "quillfort: mount: missing VAULT and MOUNTPOINT\n" + kMountUsage},
      {{"mount", "v", "-f"},
       ParseOutcome::wrongUsage,
       "mount, vault [v], foreground",
       "",
       "quillfort: mount: missing MOUNTPOINT\n" + kMountUsage},
      {{"mount", "v", "m", "x"},
       ParseOutcome::wrongUsage,
       "mount, vault [v], mountPoint [m]",
       "",
       "quillfort: mount: one word more than VAULT and MOUNTPOINT\n" + kMountUsage,
       "",
       "x"},
      {{"mount", "v", "m", "encrypt"},
       ParseOutcome::wrongUsage,
       "mount, vault [v], mountPoint [m]",
       "",
       "quillfort: mount: one word more than VAULT and MOUNTPOINT\n" + kMountUsage},
      {{"mount", "", "m"},
       ParseOutcome::wrongUsage,
       mount,
       "",
       "quillfort: mount: an empty word names no folder\n" + kMountUsage},
      {{"mount", "-r", "v", "m"},
       ParseOutcome::wrongUsage,
       mount,
       "",
       "quillfort: mount: -r is not used with mount\n" + kMountUsage},
      {{"mount", "--force", "v", "m"},
       ParseOutcome::wrongUsage,
       mount,
       "",
       "quillfort: mount: --force is not used with mount\n" + kMountUsage},
      {{"mount", "-i", "a", "v", "m"},
       ParseOutcome::wrongUsage,
       mount,
       "",
       "quillfort: mount: -i is not used with mount\n" + kMountUsage},
      {{"mount", "v", "m", "-P", "MySecret99"},
       ParseOutcome::wrongUsage,
       "mount, vault [v], mountPoint [m]",
       "",
       "quillfort: mount: unknown option: -P (did you mean -p?)\n" + kMountUsage,
       "",
       "MySecret99"},
      {{"mount", "--read-onyl", "v", "m"},
       ParseOutcome::wrongUsage,
       mount,
       "",
       "quillfort: mount: unknown option: --read-onyl (did you mean --read-only?)\n" + kMountUsage},
      {{"mount", "-", "m"},
       ParseOutcome::wrongUsage,
       mount,
       "",
       "quillfort: mount: unknown option: -\n" + kMountUsage},
      {{"unmount", "m"}, ParseOutcome::run, "unmount, mountPoint [m]"},
      {{"unmount"},
       ParseOutcome::wrongUsage,
       unmount,
       "",
       "quillfort: unmount: missing MOUNTPOINT\n" + kUnmountUsage},
      {{"unmount", "m", "n"},
       ParseOutcome::wrongUsage,
       "unmount, mountPoint [m]",
       "",
       "quillfort: unmount: one word more than MOUNTPOINT\n" + kUnmountUsage},
      {{"unmount", "-f", "m"},
       ParseOutcome::wrongUsage,
       unmount,
       "",
       "quillfort: unmount: -f is not used with unmount\n" + kUnmountUsage},
      {{"unmount", "m", "-p", "MySecret99"},
       ParseOutcome::wrongUsage,
       "unmount, mountPoint [m]",
       "",
       "quillfort: unmount: -p is not used with unmount\n" + kUnmountUsage,
       "",
       "MySecret99"},
  };
  for (const ParseCase& c : cases) Check(c);
}

// The command lines a word of the table can stand on, with what comes before it there.
struct Line {
  Command command;
  std::vector<std::string> before;
};
const Line kLines[] = {
    {Command::transform, {}},
    {Command::mount, {"mount", "v", "m"}},
    {Command::unmount, {"unmount", "m"}},
};

// Every spelling of every word of the table is read as that word on its own command
// lines (never ignored, a value taken where it has one) and refused or ignored on the
// others.
TEST(WordTable, ParserKnowsEveryWordWhereItBelongs) {
  for (const WordEntry& word : WordTable()) {
    if (word.kind == WordKind::command) continue;
    for (std::string_view spelling : Spellings(word)) {
      const std::string name(spelling);
      for (const Line& line : kLines) {
        SCOPED_TRACE(name + " on the command line of " + std::to_string(int(line.command)));
        std::vector<std::string> arguments = line.before;
        arguments.push_back(name);
        RunOptions options;
        ParseMessages messages;
        ParseOutcome outcome = ParseCommandLine(arguments, options, messages);
        const WordEntry* found = FindWord(spelling, line.command);
        if (!(word.commands & Bit(line.command))) {
          if (found) continue;  // the same spelling is another word there (-f)
          if (line.command == Command::transform) {
            EXPECT_EQ(messages.warnings.rfind(kIgnoring + name, 0), 0u) << messages.warnings;
          } else {
            EXPECT_EQ(outcome, ParseOutcome::wrongUsage);
            if (word.kind == WordKind::option) {
              EXPECT_NE(messages.failure.find(name + " is not used with"), std::string::npos)
                  << messages.failure;
            }
          }
          continue;
        }
        EXPECT_EQ(found, &word);
        EXPECT_EQ(messages.warnings, "");
        if (word.values == Values::one) {
          EXPECT_EQ(outcome, ParseOutcome::missingArgument);
          EXPECT_EQ(messages.failure, "missing argument for " + name + "!\n");
          arguments.push_back("value");
          messages = {};
          outcome = ParseCommandLine(arguments, options, messages);
          EXPECT_EQ(messages.failure, "");
          // -k leaves a word that names no file to be read as any word.
          EXPECT_EQ(messages.warnings, word.id == WordId::keyFile ? kIgnoring + "value\n" : "");
        } else {
          EXPECT_EQ(messages.failure, "");
        }
        ParseOutcome expected = word.id == WordId::help      ? ParseOutcome::help
                                : word.id == WordId::version ? ParseOutcome::version
                                                             : ParseOutcome::run;
        EXPECT_EQ(outcome, expected);
      }
    }
  }
}

std::string Upper(std::string_view word) {
  std::string upper(word);
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// A word typed in the wrong case is suggested as the table's word, on its own command
// lines only; the commands are suggested for the first word.
TEST(WordTable, SuggestionsAreTheTablesWords) {
  for (const WordEntry& word : WordTable()) {
    for (std::string_view spelling : Spellings(word)) {
      SCOPED_TRACE(std::string(spelling));
      for (const Line& line : kLines) {
        for (bool first : {false, true}) {
          // A spelling of two words (-f) is offered wherever one of them is.
          bool offered = word.kind == WordKind::command ? first : FindWord(spelling, line.command) != nullptr;
          EXPECT_EQ(SuggestWord(Upper(spelling), line.command, first), offered ? std::string(spelling) : "");
        }
      }
    }
  }
}

}  // namespace
