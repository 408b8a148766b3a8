// SPDX-License-Identifier: Apache-2.0
// The files installed beside the program: the manual page and the shells' completions,
// each checked against the table of words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>

#include "cli/word_table.h"
#include "run_program.h"

namespace {

const std::string kManual = std::string(QUILLFORT_SOURCE_DIR) + "/doc/quillfort.1";
const std::string kLibraryManual = std::string(QUILLFORT_SOURCE_DIR) + "/doc/quillfort.3";
const std::string kLibraryHeader = std::string(QUILLFORT_SOURCE_DIR) + "/lib/quillfort.h";
const std::string kCompletions = QUILLFORT_COMPLETION_DIR;  // as the build wrote them

struct ShellResult {
  std::string out;
  int status = -1;
};

// Runs a command line with sh, returning its standard output.
ShellResult Shell(const std::string& command) {
  ShellResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.out.append(buffer, n);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool Installed(const std::string& program) {
  return Shell("command -v " + program + " >/dev/null").status == 0;
}

// What a roff line of a font macro (.B, .BR, .BI and the like) reads as.
std::string RoffText(const std::string& line) {
  std::istringstream in(line);
  std::string macro;
  in >> macro;
  std::vector<std::string> arguments;
  for (char c; in >> std::ws && in.get(c);) {
    std::string argument;
    if (c == '"') {
      std::getline(in, argument, '"');
    } else {
      in.unget();
      in >> argument;
    }
    arguments.push_back(argument);
  }
  // .B and .I join their arguments with spaces, the alternating macros without.
  const bool spaced = macro == ".B" || macro == ".I";
  std::string text;
  for (const std::string& argument : arguments) text += (spaced && !text.empty() ? " " : "") + argument;
  const std::pair<std::string, std::string> escapes[] = {{"\\-", "-"}, {"\\|", ""}, {"\\&", ""}};
  for (const auto& [escape, plain] : escapes) {
    for (size_t at; (at = text.find(escape)) != std::string::npos;) text.replace(at, escape.size(), plain);
  }
  return text;
}

TEST(ManualPage, RendersWithoutWarnings) {
  bool checked = false;
  for (const std::string& page : {kManual, kLibraryManual}) {
    SCOPED_TRACE(page);
    if (Installed("groff")) {
      ShellResult groff = Shell("groff -ww -z -man '" + page + "' 2>&1");
      EXPECT_EQ(groff.status, 0);
      EXPECT_EQ(groff.out, "");
      checked = true;
    }
    if (Installed("man")) {
      ShellResult man = Shell("MANWIDTH=80 man --warnings -l '" + page + "' 2>&1 >/dev/null");
      EXPECT_EQ(man.status, 0);
      EXPECT_EQ(man.out, "");
      checked = true;
    }
  }
  if (!checked) GTEST_SKIP() << "neither groff nor man is installed";
}

// The qf_ and QF_ names a text holds, as whole words.
std::set<std::string> LibraryNames(const std::string& text) {
  static const std::regex kName("\\b(qf|QF)_\\w+");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kName); it != std::sregex_iterator(); ++it) {
    names.insert(it->str());
  }
  return names;
}

// The library's page describes every function, type and constant of the header, and
// carries the library's version.
TEST(LibraryManualPage, DescribesEveryNameOfTheHeader) {
  const std::set<std::string> declared = LibraryNames(ReadFile(kLibraryHeader));
  const std::string page = ReadFile(kLibraryManual);
  const std::set<std::string> described = LibraryNames(page);
  ASSERT_GT(declared.size(), 10U);
  for (const std::string& name : declared) EXPECT_TRUE(described.count(name)) << name << " is not described";
  EXPECT_NE(page.find("\n.TH QUILLFORT 3 "), std::string::npos);
  EXPECT_NE(page.find(std::string("\"libquillfort ") + QUILLFORT_VERSION + "\""), std::string::npos);
}

TEST(ManualPage, CarriesTheProgramsVersion) {
  std::string page = ReadFile(kManual);
  size_t title = page.find("\n.TH QUILLFORT 1 ");
  ASSERT_NE(title, std::string::npos);
  std::string titleLine = page.substr(title + 1, page.find('\n', title + 1) - title - 1);
  EXPECT_NE(titleLine.find(std::string("\"quillfort ") + QUILLFORT_VERSION + "\""), std::string::npos)
      << titleLine;
}

// The lines that follow each .TP in a section of the manual, as they read: the
// entries of its option list.
std::vector<std::string> Entries(const std::string& page, const std::string& section) {
  std::vector<std::string> entries;
  size_t start = page.find("\n.SH " + section + "\n");
  if (start == std::string::npos) return entries;
  size_t end = page.find("\n.SH ", start + 1);
  std::istringstream lines(page.substr(start, end - start));
  bool header = false;
  for (std::string line; std::getline(lines, line);) {
    if (header) entries.push_back(RoffText(line));
    header = line == ".TP";
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// How the manual names a word of the table: "-i file ...", "e, enc, encrypt".
std::string ManualEntry(const WordEntry& word) {
  std::string entry;
  for (std::string_view name : Spellings(word)) (entry += entry.empty() ? "" : ", ") += name;
  if (!word.argument.empty()) {
    std::string argument(word.argument);
    for (char& c : argument) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (argument.ends_with("...")) argument.insert(argument.size() - 3, " ");
    (entry += ' ') += argument;
  }
  return entry;
}

template <typename Wanted>
std::vector<std::string> TableEntries(Wanted wanted) {
  std::vector<std::string> entries;
  for (const WordEntry& word : WordTable()) {
    if (wanted(word)) entries.push_back(ManualEntry(word));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The OPTIONS section lists exactly the mode words and options of a transform, and
// the MOUNT section the commands and their own options.
TEST(ManualPage, OptionListsAreTheWordTable) {
  const std::string page = ReadFile(kManual);
  EXPECT_EQ(Entries(page, "OPTIONS"), TableEntries([](const WordEntry& word) {
              return word.kind != WordKind::command && (word.commands & kTransform);
            }));
  EXPECT_EQ(Entries(page, "MOUNT"), TableEntries([](const WordEntry& word) {
              return word.kind == WordKind::command || !(word.commands & kTransform);
            }));
}

// Made from a list of words, as a shell script reads it back.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Sorted, one a line, with the "/" that some shells put after a folder dropped.
std::string Candidates(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find('\t'));  // fish's description
    if (line.size() > 1 && line.back() == '/') line.pop_back();
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string sorted;
  for (const std::string& line : lines) sorted += line + "\n";
  return sorted;
}

// What each shell offers for the words typed so far (the last one is being completed).
std::string CompleteInBash(const ScratchFolder& dir, const std::vector<std::string>& words) {
  std::string script =
      "cd " + Quoted(dir.path) + " && source " + Quoted(kCompletions + "/quillfort") + " && COMP_WORDS=(";
  for (const auto& word : words) (script += ' ') += Quoted(word);
  script += ") && COMP_CWORD=" + std::to_string(words.size() - 1) +
            " && _quillfort && for c in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$c\"; done";
  return Candidates(Shell("bash -c " + Quoted(script)).out);
}

// zsh completes only inside its line editor, so its completion functions are stood in
// for by ones that print what they are given to offer.
const char* const kZshStandIns = R"(
_describe() {
  local name entry
  shift 3
  for name in "$@"; do
    [[ $name == -- ]] && continue
    for entry in ${(P)name}; do
      entry=${entry%%:*}
      [[ $entry == ${PREFIX}* ]] && print -r -- $entry
    done
  done
}
_files() {
  local f
  if [[ $1 == -/ ]]; then for f in ${PREFIX}*(N/); do print -r -- $f; done
  else for f in ${PREFIX}*(N); do print -r -- $f; done; fi
}
_parameters() {
  local p
  for p in ${(k)parameters[(I)${PREFIX}*]}; do [[ ${parameters[$p]} == *export* ]] && print -r -- $p; done
}
_message() { }
)";

std::string CompleteInZsh(const ScratchFolder& dir, const std::vector<std::string>& words) {
  std::string script = std::string(kZshStandIns) + "cd " + Quoted(dir.path) + " && words=(";
  for (const auto& word : words) (script += ' ') += Quoted(word);
  script +=
      ") && CURRENT=${#words} && PREFIX=$words[CURRENT] && source " + Quoted(kCompletions + "/_quillfort");
  return Candidates(Shell("zsh -f -c " + Quoted(script)).out);
}

std::string CompleteInFish(const ScratchFolder& dir, const std::vector<std::string>& words) {
  std::string line;
  for (const auto& word : words) line += (line.empty() ? "" : " ") + word;
  std::string script = "cd " + Quoted(dir.path) + "; and source " + Quoted(kCompletions + "/quillfort.fish") +
                       "; and complete -C " + Quoted(line);
  return Candidates(Shell("fish --no-config -c " + Quoted(script)).out);
}

struct CompletingShell {
  const char* name;
  std::string (*complete)(const ScratchFolder&, const std::vector<std::string>&);
};
const CompletingShell kShells[] = {
    {"bash", CompleteInBash},
    {"zsh", CompleteInZsh},
    {"fish", CompleteInFish},
};

// The spellings a shell offers for the options of a command line, one a line, sorted.
std::string OptionsOf(Command command) {
  std::string names;
  for (const WordEntry& word : WordTable()) {
    if (word.kind != WordKind::option || !(word.commands & Bit(command))) continue;
    for (std::string_view name : Spellings(word)) (names += name) += '\n';
  }
  return Candidates(names);
}

struct CompletionCase {
  std::vector<std::string> words;
  std::string expected;
};

// Every place of the command line, and every option's value as the table describes
// it, in each shell.
std::vector<CompletionCase> CompletionCases() {
  const std::string transform = OptionsOf(Command::transform);
  const std::string modes = Candidates(transform + "decrypt\nencrypt\n");
  const std::string files = "a.txt\nb file.txt\ndir\n";
  std::vector<CompletionCase> cases = {
      {{"quillfort", ""}, Candidates(modes + "mount\nunmount\n")},
      {{"quillfort", "de"}, "decrypt\n"},
      {{"quillfort", "mo"}, "mount\n"},
      {{"quillfort", "--v"}, "--version\n"},
      {{"quillfort", "-"}, transform},
      {{"quillfort", "e", ""}, transform},
      {{"quillfort", "e", "mount", ""}, transform},
      {{"quillfort", "e", "-i", ""}, files},
      {{"quillfort", "e", "-i", "a.txt", "b"}, "b file.txt\n"},
      {{"quillfort", "e", "-i", "a.txt", "-"}, transform},
      {{"quillfort", "-i", "a.txt", "-o", "dir", ""}, modes},
      {{"quillfort", "-i", "a.txt", "-q", ""}, modes},
      {{"quillfort", "-p", "-i", ""}, modes},  // "-i" is the password
      {{"quillfort", "-p", "-o", ""}, modes},  // and so is "-o"
      {{"quillfort", "mount", ""}, "dir\n"},
      {{"quillfort", "mount", "dir", ""}, "dir\n"},
      {{"quillfort", "mount", "-f", "dir", "dir", ""}, OptionsOf(Command::mount)},
      {{"quillfort", "mount", "-"}, OptionsOf(Command::mount)},
      {{"quillfort", "mount", "-p", "x", "d"}, "dir\n"},
      {{"quillfort", "unmount", ""}, "dir\n"},
      {{"quillfort", "unmount", "dir", ""}, OptionsOf(Command::unmount)},
      {{"quillfort", "unmount", "-"}, OptionsOf(Command::unmount)},
  };
  const std::vector<std::pair<Command, std::vector<std::string>>> lines = {
      {Command::transform, {"quillfort", "e"}},
      {Command::mount, {"quillfort", "mount", "dir", "dir"}},
  };
  for (const auto& [command, before] : lines) {
    for (const WordEntry& word : WordTable()) {
      if (word.kind != WordKind::option || word.values != Values::one || !(word.commands & Bit(command)))
        continue;
      for (std::string_view name : Spellings(word)) {
        CompletionCase value{before, ""};
        value.words.emplace_back(name);
        value.words.emplace_back(word.offer == Offer::variable ? "QF_COMPLETION_" : "");
        value.expected = word.offer == Offer::file       ? files
                         : word.offer == Offer::folder   ? "dir\n"
                         : word.offer == Offer::variable ? "QF_COMPLETION_TEST\n"
                                                         : "";
        cases.push_back(value);
      }
    }
  }
  return cases;
}

TEST(Completion, EachShellOffersWhatEachPlaceTakes) {
  setenv("QF_COMPLETION_TEST", "1", 1);  // for --password-env, which offers variable names
  ScratchFolder dir;
  WriteFile(dir / "a.txt", "");
  WriteFile(dir / "b file.txt", "");
  ASSERT_EQ(mkdir((dir / "dir").c_str(), 0700), 0);
  const std::vector<CompletionCase> cases = CompletionCases();
  for (const CompletingShell& shell : kShells) {
    if (!Installed(shell.name)) {
      ADD_FAILURE() << shell.name << " is not installed (scripts/install-deps installs it)";
      continue;
    }
    for (const CompletionCase& c : cases) {
      std::string typed;
      for (const auto& word : c.words) typed += "[" + word + "]";
      SCOPED_TRACE(shell.name + (" " + typed));
      EXPECT_EQ(shell.complete(dir, c.words), c.expected);
    }
  }
}

// Where the package puts them, each shell finds them by the program's name.
TEST(Completion, ShellsLoadThemByTheProgramsName) {
  if (Installed("zsh")) {
    ShellResult zsh = Shell("zsh -f -c " + Quoted("fpath=(" + kCompletions +
                                                  " $fpath); autoload -Uz compinit; compinit -u -D; "
                                                  "print -r -- $_comps[quillfort]"));
    EXPECT_EQ(zsh.out, "_quillfort\n");
  }
  if (Installed("fish")) {
    // fish looks for a command's completion only once the command is found.
    const std::string program = QUILLFORT_BINARY;
    const std::string folder = program.substr(0, program.rfind('/'));
    ShellResult fish =
        Shell("PATH=" + Quoted(folder) + ":\"$PATH\" fish --no-config -c " +
              Quoted("set -p fish_complete_path " + kCompletions + "; complete -C 'quillfort --rec'"));
    EXPECT_EQ(Candidates(fish.out), "--recursive\n");
  }
  ShellResult bash =
      Shell("bash -c " + Quoted("source " + kCompletions + "/quillfort && complete -p quillfort"));
  EXPECT_EQ(bash.out, "complete -F _quillfort quillfort\n");
}

}  // namespace
