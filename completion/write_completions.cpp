// SPDX-License-Identifier: Apache-2.0
// Writes the bash, zsh and fish completions from their templates in this folder and
// the program's table of words, so that a shell offers exactly the words the parser
// knows. Usage: write_completions TEMPLATE_FOLDER OUTPUT_FOLDER
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/word_table.h"

namespace {

enum class Shell { bash, zsh, fish };

std::string_view OfferName(Offer offer) {
  switch (offer) {
    case Offer::nothing:
      return "nothing";
    case Offer::file:
      return "file";
    case Offer::folder:
      return "folder";
    case Offer::variable:
      return "variable";
    case Offer::descriptor:
      return "descriptor";
  }
  return "nothing";
}

// One word in single quotes, as each shell reads it back.
std::string Quoted(Shell shell, std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += shell == Shell::fish ? "\\'" : "'\\''";
    } else if (c == '\\' && shell == Shell::fish) {
      quoted += "\\\\";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string Joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += between;
    joined += part;
  }
  return joined;
}

bool On(const WordEntry& word, Command command) { return (word.commands & Bit(command)) != 0; }

// The words a shell offers for a command line: every spelling of its options, or the
// longest spelling of each mode word (the one people read), or the command words.
std::vector<const WordEntry*> Words(WordKind kind, Command command) {
  std::vector<const WordEntry*> words;
  for (const WordEntry& word : WordTable()) {
    if (word.kind == kind && (kind == WordKind::command || On(word, command))) words.push_back(&word);
  }
  return words;
}

std::vector<std::string_view> Offered(const WordEntry& word) {
  auto spellings = Spellings(word);
  if (word.kind == WordKind::option) return {spellings.begin(), spellings.end()};
  return {spellings.back()};
}

// Spellings as a shell list: plain words, or zsh's "word:description" for _describe.
std::string OfferedList(Shell shell, WordKind kind, Command command, bool described) {
  std::vector<std::string> parts;
  for (const WordEntry* word : Words(kind, command)) {
    for (std::string_view name : Offered(*word)) {
      parts.push_back(described ? Quoted(shell, std::string(name) + ":" + std::string(word->brief))
                                : std::string(name));
    }
  }
  return Joined(parts, " ");
}

// Options with the given number of values, each spelling with what its values are,
// as a bash or zsh associative array's contents, or as fish's two lists.
std::string Kinds(Shell shell, Values values, bool names) {
  std::vector<std::string> parts;
  for (const WordEntry& word : WordTable()) {
    if (word.kind != WordKind::option || word.values != values) continue;
    for (std::string_view name : Spellings(word)) {
      // Appended piece by piece: GCC 12 warns falsely about chains of + here.
      std::string part;
      switch (shell) {
        case Shell::bash:
          ((part += '[') += name) += "]=";
          part += OfferName(word.offer);
          break;
        case Shell::zsh:
          (part += name) += ' ';
          part += OfferName(word.offer);
          break;
        case Shell::fish:
          part = names ? Quoted(shell, name) : std::string(OfferName(word.offer));
          break;
      }
      parts.push_back(part);
    }
  }
  return Joined(parts, " ");
}

std::string CommandOperands(Shell shell) {
  std::vector<std::string> parts;
  for (const WordEntry* command : Words(WordKind::command, Command::transform)) {
    std::vector<std::string> kinds(Operands(*command).size(), std::string(OfferName(command->offer)));
    std::string name(command->names[0]);
    switch (shell) {
      case Shell::bash:
        parts.push_back("[" + name + "]=" + Quoted(shell, Joined(kinds, " ")));
        break;
      case Shell::zsh:
        parts.push_back(name + " " + Quoted(shell, Joined(kinds, " ")));
        break;
      case Shell::fish:
        parts.push_back(Joined(kinds, ","));
        break;
    }
  }
  return Joined(parts, " ");
}

Command CommandOf(const WordEntry& command) {
  return command.id == WordId::mount ? Command::mount : Command::unmount;
}

std::string CommandOptions(Shell shell) {
  std::vector<std::string> parts;
  for (const WordEntry* command : Words(WordKind::command, Command::transform)) {
    std::string name(command->names[0]);
    Command which = CommandOf(*command);
    if (shell == Shell::bash) {
      parts.push_back("[" + name + "]=" + Quoted(shell, OfferedList(shell, WordKind::option, which, false)));
    } else {
      parts.push_back("  local -a " + name + "_options=(" +
                      OfferedList(shell, WordKind::option, which, true) + ")");
    }
  }
  return Joined(parts, shell == Shell::bash ? " " : "\n");
}

// fish: one `complete` line per word, offered where the place function says it fits.
std::string FishCompletions() {
  std::vector<std::string> lines;
  auto add = [&](const WordEntry& word, std::string_view places) {
    for (std::string_view name : Offered(word)) {
      lines.push_back("complete -c quillfort -n " +
                      Quoted(Shell::fish, "__quillfort_at " + std::string(places)) + " -a " +
                      Quoted(Shell::fish, name) + " -d " + Quoted(Shell::fish, word.brief));
    }
  };
  for (const WordEntry* word : Words(WordKind::command, Command::transform)) add(*word, "start");
  for (const WordEntry* word : Words(WordKind::mode, Command::transform)) add(*word, "start modes");
  for (const WordEntry* word : Words(WordKind::option, Command::transform)) {
    add(*word, "start modes options:transform");
  }
  for (const WordEntry* command : Words(WordKind::command, Command::transform)) {
    for (const WordEntry* word : Words(WordKind::option, CommandOf(*command))) {
      add(*word, "options:" + std::string(command->names[0]));
    }
  }
  return Joined(lines, "\n");
}

std::string ModeWords(Shell shell) {
  std::vector<std::string> parts;
  for (const WordEntry* word : Words(WordKind::mode, Command::transform)) {
    for (std::string_view name : Spellings(*word)) parts.emplace_back(name);
  }
  return Joined(parts, shell == Shell::bash ? " | " : " ");
}

std::map<std::string, std::string> Fillings(Shell shell) {
  std::map<std::string, std::string> fill;
  fill["MODE_WORDS"] = ModeWords(shell);
  fill["COMMAND_OPERANDS"] = CommandOperands(shell);
  if (shell == Shell::fish) {
    fill["VALUE_OPTIONS"] = Kinds(shell, Values::one, true);
    fill["VALUE_KINDS"] = Kinds(shell, Values::one, false);
    fill["LIST_OPTIONS"] = Kinds(shell, Values::list, true);
    fill["LIST_KINDS"] = Kinds(shell, Values::list, false);
    fill["COMMANDS"] = OfferedList(shell, WordKind::command, Command::transform, false);
    fill["COMPLETIONS"] = FishCompletions();
    return fill;
  }
  const bool described = shell == Shell::zsh;
  fill["VALUE_KINDS"] = Kinds(shell, Values::one, true);
  fill["LIST_KINDS"] = Kinds(shell, Values::list, true);
  fill["COMMAND_OPTIONS"] = CommandOptions(shell);
  fill["TRANSFORM_OPTIONS"] = OfferedList(shell, WordKind::option, Command::transform, described);
  fill["OFFERED_MODES"] = OfferedList(shell, WordKind::mode, Command::transform, described);
  fill["COMMANDS"] = OfferedList(shell, WordKind::command, Command::transform, described);
  return fill;
}

bool IsPlaceholderName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || c == '_')) return false;
  }
  return true;
}

// Replaces every @NAME@ of the template (NAME in capitals; any other '@' is the
// shell's own); a name without a filling is an error, so a template and this program
// cannot drift apart unnoticed.
bool Fill(const std::string& text, const std::map<std::string, std::string>& fill, std::string& out) {
  size_t at = 0;
  for (size_t open = text.find('@'); open != std::string::npos; open = text.find('@', open + 1)) {
    size_t close = text.find('@', open + 1);
    if (close == std::string::npos) break;
    const std::string name = text.substr(open + 1, close - open - 1);
    if (!IsPlaceholderName(name)) continue;
    auto found = fill.find(name);
    if (found == fill.end()) {
      std::cerr << "write_completions: nothing fills @" << name << "@\n";
      return false;
    }
    out.append(text, at, open - at);
    out += found->second;
    at = close + 1;
    open = close;
  }
  out.append(text, at);
  return true;
}

bool Write(const std::string& from, const std::string& to, Shell shell) {
  std::ifstream in(from, std::ios::binary);
  if (!in) {
    std::cerr << "write_completions: cannot read " << from << "\n";
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string filled;
  if (!Fill(text, Fillings(shell), filled)) return false;
  // Written beside and renamed, so a failed run never leaves half a script.
  const std::string part = to + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << filled;
    if (!out.flush()) {
      std::cerr << "write_completions: cannot write " << part << "\n";
      return false;
    }
  }
  return std::rename(part.c_str(), to.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: write_completions TEMPLATE_FOLDER OUTPUT_FOLDER\n";
    return 2;
  }
  const std::string templates = argv[1];
  const std::string out = argv[2];
  bool written = Write(templates + "/quillfort.bash.in", out + "/quillfort", Shell::bash) &&
                 Write(templates + "/_quillfort.zsh.in", out + "/_quillfort", Shell::zsh) &&
                 Write(templates + "/quillfort.fish.in", out + "/quillfort.fish", Shell::fish);
  return written ? 0 : 1;
}
