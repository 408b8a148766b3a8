// SPDX-License-Identifier: Apache-2.0
#include "cli/command_line.h"

#include <sys/stat.h>

#include "cipher/secret_text.h"
#include "cli/help_text.h"
#include "cli/word_suggestion.h"
#include "cli/word_table.h"

const char* const kUsageText =
    "QUILLFORT February 6th, 2022\n"
    "program for encoding and decoding files with a symmetric encryption method.\n"
    "Quillfort will use multiple processors, when files are larger than 25MB.\n"
    "./quillfort {encrypt/decrypt} [options]\n"
    "OPTIONS:\n"
    "-i (source) (source) (...) - input files\n"
    "-o (path) - output file or output folder (optional)\n"
    "-k (keyfile) - input/output for a key\n"
    "     if '-k' is not set then program will ask for password!\n";

namespace {

// -k is kept for old scripts: an existing file after it is consumed, whatever it holds.
bool KeyFileExists(const std::string& path) {
  struct stat status {};
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &status) == 0 &&
         S_ISREG(status.st_mode);
}

// -i collects every word up to the next one that starts with '-'; a lone "-" is
// standard input, and collected too.
bool IsInputWord(const std::string& word) { return word.empty() || word[0] != '-' || word == "-"; }

// A word meant as an option, not the lone "-" of a stream.
bool LooksLikeOption(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

ParseOutcome MissingArgument(const std::string& word, ParseMessages& messages) {
  messages.failure = "missing argument for " + word + "!\n";
  return ParseOutcome::missingArgument;
}

// -p, --password-file, --password-fd or --password-env with its value.
void TakePassword(WordId id, const std::string& value, RunOptions& options, bool& sourcesDiffer) {
  if (id == WordId::password) {
    ReplaceSecret(options.password, value);
    return;
  }
  // A later use of the same source replaces the earlier one, as -p does.
  PasswordSource source = id == WordId::passwordFile ? PasswordSource::file
                          : id == WordId::passwordFd ? PasswordSource::descriptor
                                                     : PasswordSource::environment;
  if (options.passwordSource != PasswordSource::none && options.passwordSource != source)
    sourcesDiffer = true;
  options.passwordSource = source;
  options.passwordSourceValue = value;
}

void SettlePasswordSources(RunOptions& options, bool sourcesDiffer) {
  options.passwordGivenTwoWays =
      sourcesDiffer || (options.passwordSource != PasswordSource::none && !options.password.empty());
}

// Unknown words are ignored, but never without a word on standard error. An unknown
// word that looks like an option was most likely meant as one, and the word after it
// as its value: a mistyped -p puts the password there. So the word after an unknown
// option-like word is never shown when it is unknown too; it is named only as "the
// word after it", neither its bytes nor its length, and no copy of it is made (the
// caller wipes the arguments). A known word after it (a mode word, an option) is read
// as always, so a mistyped option costs nothing but itself. A hidden word that looks
// like an option hides the one after it the same way, as a password may begin with
// '-'.
void IgnoreWord(const std::string& word, bool afterUnknownOption, bool firstWord, ParseMessages& messages) {
  if (afterUnknownOption) {
    messages.warnings += "quillfort: ignoring the word after it\n";
  } else if (word.empty()) {
    messages.warnings += "quillfort: ignoring an empty argument\n";
  } else {
    std::string suggestion = SuggestWord(word, Command::transform, firstWord);
    messages.warnings += "quillfort: ignoring unknown word: " + word +
                         (suggestion.empty() ? "" : " (did you mean " + suggestion + "?)") + "\n";
  }
}

ParseOutcome ParseTransform(const std::vector<std::string>& arguments, RunOptions& options,
                            ParseMessages& messages) {
  const size_t count = arguments.size();
  size_t i = 0;
  bool sourcesDiffer = false;
  bool afterUnknownOption = false;
  while (i < count) {
    const std::string& word = arguments[i];
    const bool hide = afterUnknownOption;
    afterUnknownOption = false;
    const WordEntry* entry = FindWord(word, Command::transform);
    if (!entry) {
      IgnoreWord(word, hide, i == 0, messages);
      afterUnknownOption = LooksLikeOption(word);
      ++i;
      continue;
    }
    if (entry->values == Values::one && i + 1 == count) return MissingArgument(word, messages);
    ++i;  // the word itself; a value moves the index on once more
    switch (entry->id) {
      case WordId::encrypt:
        options.mode = Mode::encrypt;
        break;
      case WordId::decrypt:
        options.mode = Mode::decrypt;
        break;
      case WordId::inputs:
        // Mode words are inputs here too.
        while (i < count && IsInputWord(arguments[i])) options.inputs.push_back(arguments[i++]);
        break;
      case WordId::help:
        return ParseOutcome::help;
      case WordId::version:
        return ParseOutcome::version;
      case WordId::sync:
        options.sync = true;
        break;
      case WordId::quiet:
        options.quiet = true;
        break;
      case WordId::recursive:
        options.recursive = true;
        break;
      case WordId::removeSources:
        options.removeSources = true;
        break;
      case WordId::force:
        options.replacing = Replacing::always;
        break;
      case WordId::noClobber:
        options.replacing = Replacing::never;
        break;
      case WordId::output:
        options.output = arguments[i++];
        break;
      case WordId::password:
      case WordId::passwordFile:
      case WordId::passwordFd:
      case WordId::passwordEnv:
        TakePassword(entry->id, arguments[i++], options, sourcesDiffer);
        break;
      case WordId::keyFile:
        if (KeyFileExists(arguments[i])) {
          ++i;
        } else {
          // No key file is ever read; the word after -k is then read as an ordinary word.
          messages.notices += "key file does not exist! Will use 'quillfort.key' instead.\n";
        }
        break;
      case WordId::mount:
      case WordId::unmount:
      case WordId::foreground:
      case WordId::readOnly:
        break;  // not words of a transform: never found here
    }
  }
  SettlePasswordSources(options, sourcesDiffer);
  return ParseOutcome::run;
}

std::string Joined(const std::vector<std::string_view>& words, size_t from) {
  std::string joined;
  for (size_t at = from; at < words.size(); ++at) {
    if (at > from) joined += " and ";
    joined += words[at];
  }
  return joined;
}

// mount VAULT MOUNTPOINT [options], unmount MOUNTPOINT [options]: a new command line
// has no old scripts to keep working, so every word that does not fit is refused, and
// parsing ends at the first such word (the word after it is never shown).
ParseOutcome ParseCommand(const WordEntry& command, const std::vector<std::string>& arguments,
                          RunOptions& options, ParseMessages& messages) {
  const Command which = command.id == WordId::mount ? Command::mount : Command::unmount;
  options.command = which;
  const std::string name(command.names[0]);
  const std::vector<std::string_view> operands = Operands(command);
  const std::vector<std::string*> fields =
      which == Command::mount ? std::vector<std::string*>{&options.vault, &options.mountPoint}
                              : std::vector<std::string*>{&options.mountPoint};
  auto wrongUsage = [&](const std::string& what) {
    messages.failure =
        "quillfort: " + name + ": " + what + "\nUsage: " + std::string(CommandUsage(which)) + "\n";
    return ParseOutcome::wrongUsage;
  };
  const size_t count = arguments.size();
  size_t given = 0;
  bool sourcesDiffer = false;
  for (size_t i = 1; i < count; ++i) {
    const std::string& word = arguments[i];
    if (word.empty()) return wrongUsage("an empty word names no folder");
    if (word[0] != '-') {
      if (given == fields.size()) return wrongUsage("one word more than " + Joined(operands, 0));
      *fields[given++] = word;
      continue;
    }
    const WordEntry* entry = FindWord(word, which);
    if (!entry) {
      if (FindWord(word, Command::transform) || FindWord(word, Command::mount)) {
        std::string what = word;
        (what += " is not used with ") += name;
        return wrongUsage(what);
      }
      std::string suggestion = SuggestWord(word, which, false);
      return wrongUsage("unknown option: " + word +
                        (suggestion.empty() ? "" : " (did you mean " + suggestion + "?)"));
    }
    if (entry->values == Values::one && i + 1 == count) return MissingArgument(word, messages);
    switch (entry->id) {
      case WordId::help:
        return ParseOutcome::help;
      case WordId::version:
        return ParseOutcome::version;
      case WordId::foreground:
        options.foreground = true;
        break;
      case WordId::readOnly:
        options.readOnly = true;
        break;
      case WordId::password:
      case WordId::passwordFile:
      case WordId::passwordFd:
      case WordId::passwordEnv:
        TakePassword(entry->id, arguments[++i], options, sourcesDiffer);
        break;
      case WordId::encrypt:
      case WordId::decrypt:
      case WordId::mount:
      case WordId::unmount:
      case WordId::inputs:
      case WordId::output:
      case WordId::quiet:
      case WordId::recursive:
      case WordId::removeSources:
      case WordId::force:
      case WordId::noClobber:
      case WordId::keyFile:
      case WordId::sync:
        break;  // not words of these commands: never found here
    }
  }
  if (given < fields.size()) return wrongUsage("missing " + Joined(operands, given));
  SettlePasswordSources(options, sourcesDiffer);
  return ParseOutcome::run;
}

}  // namespace

ParseOutcome ParseCommandLine(const std::vector<std::string>& arguments, RunOptions& options,
                              ParseMessages& messages) {
  if (!arguments.empty()) {
    if (const WordEntry* command = FindCommand(arguments[0]))
      return ParseCommand(*command, arguments, options, messages);
  }
  return ParseTransform(arguments, options, messages);
}
