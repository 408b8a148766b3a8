// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "cli/run_options.h"

// Every word the command line knows: mode words, commands and options. The parser
// reads words through this table, and the suggestions, --help, the shells'
// completions and the manual's option lists are made from it or checked against it.
// To add an option: a row here, its effect in the parser's switch, its entry in the
// manual page.

enum class WordId {
  encrypt,
  decrypt,
  mount,
  unmount,
  inputs,
  output,
  password,
  passwordFile,
  passwordFd,
  passwordEnv,
  quiet,
  recursive,
  removeSources,
  force,
  noClobber,
  keyFile,
  sync,
  help,
  version,
  foreground,
  readOnly,
};

enum class WordKind {
  mode,     // anywhere in a transform
  command,  // only as the first word: the words after it follow its own rules
  option,
};

// How many words after it a word takes.
enum class Values {
  none,
  one,   // the next word, whatever it holds
  list,  // every following word up to the next one that starts with '-' (a lone "-" included)
};

// What a shell offers for a value or an operand.
enum class Offer { nothing, file, folder, variable, descriptor };

// The command lines a word is part of, one bit per Command.
using CommandSet = unsigned;
constexpr CommandSet Bit(Command command) { return 1u << unsigned(command); }
constexpr CommandSet kTransform = Bit(Command::transform);
constexpr CommandSet kMount = Bit(Command::mount);
constexpr CommandSet kUnmount = Bit(Command::unmount);

struct WordEntry {
  WordId id;
  WordKind kind;
  CommandSet commands;                    // a command's own bit for a command word
  std::array<std::string_view, 3> names;  // its spellings, the shortest first; unused ones empty
  Values values;
  // How help names what follows: "FILE...", "PATH"; a command's operands, "VAULT MOUNTPOINT".
  std::string_view argument;
  Offer offer;             // for each value or operand
  std::string_view brief;  // one phrase, shown beside the word by zsh and fish
  std::string_view help;   // its --help lines after the names, '\n' between them
};

std::span<const WordEntry> WordTable();

// The spellings of a word, without the unused places.
std::span<const std::string_view> Spellings(const WordEntry& word);

// The mode word or option `word` is on the command line of `command`; null when none.
const WordEntry* FindWord(std::string_view word, Command command);
// The command named by a first word; null when it names none.
const WordEntry* FindCommand(std::string_view word);

// The names of a command's operands, in the order they come: "VAULT", "MOUNTPOINT".
std::vector<std::string_view> Operands(const WordEntry& command);
