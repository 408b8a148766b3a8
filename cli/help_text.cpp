// SPDX-License-Identifier: Apache-2.0
#include "cli/help_text.h"

#include "cli/word_table.h"

namespace {

// ParseCommand quotes these through CommandUsage in its wrong-usage messages, and RenderHelp puts
// all three at the top of the help.
constexpr std::string_view kTransformUsage = "quillfort {encrypt|decrypt} -i FILE... [-o PATH] [-p PASSWORD]";
constexpr std::string_view kMountUsage = "quillfort mount VAULT MOUNTPOINT [-p PASSWORD] [-f] [--read-only]";
constexpr std::string_view kUnmountUsage = "quillfort unmount MOUNTPOINT";

constexpr std::string_view kIntroduction =
    "Encrypts or decrypts files with a password. Each input gives one output file\n"
    "of the same length; the input itself is never changed.\n";

// Printed between the transform options and the mount section, as fixed text.
constexpr std::string_view kAfterOptions =
    "Before an existing file is replaced, a person at the terminal is asked\n"
    "\"replace FILE? [y/N] \"; without a terminal (a script) it is replaced as asked.\n"
    "After each failure, standard error says which file and why (\"quillfort: PATH:\n"
    "REASON\"), and every word the command line ignores is named there too, but\n"
    "not the word after an unknown option, which may be a mistyped password.\n"
    "When standard output carries the data, every message goes to standard error,\n"
    "and encrypted data is never written to a terminal. With standard input\n"
    "carrying the data, the password is asked for on the terminal itself.\n"
    "Smaller files are transformed several at once, one per processor; files of\n"
    "25,000,000 bytes or more one at a time, by every processor. Either way the\n"
    "report comes out in the order of the inputs. Outputs keep their source's\n"
    "times.\n"
    "An output gets its name only once it is complete, so a failure, a signal or\n"
    "a power cut never leaves a partial file under that name and never harms the\n"
    "file it replaces. Decrypting with a wrong password gives other bytes without\n"
    "any message: the cipher is Quillfort's own and checks no integrity.\n";

// Appended last, after the mount section.
constexpr std::string_view kClosing =
    "\n"
    "Exit status:\n"
    "  0        every input was transformed, or help, version or usage was shown\n"
    "  1        an error ended the run, or an input was skipped, not replaced or\n"
    "           failed\n"
    "  128+N    (as shells report it) ended by signal N, e.g. 130 for Ctrl-C;\n"
    "           nothing unfinished is left behind\n"
    "\n"
    "Examples:\n"
    "  quillfort encrypt -i notes.txt\n"
    "      asks for the password twice and writes notes.txt.quillforted\n"
    "  quillfort d -i a.pdf.quillforted b.jpg.quillforted -o plain/\n"
    "      decrypts both files into the folder plain/ as a.pdf and b.jpg\n"
    "  tar c photos | quillfort e --password-file key -i - > photos.tar.quillforted\n"
    "      encrypts a stream, the password taken from the first line of key\n"
    "  quillfort e -r -i photos -o vault --rm\n"
    "      encrypts the tree photos into vault/photos, removing each original\n"
    "  quillfort mount vault plain ... quillfort unmount plain\n"
    "      shows the files of vault decrypted in plain, and ends that again\n"
    "\n"
    "See quillfort(1) for the naming rules, the messages and the cipher's limits.\n";

// The help lines of a word begin in this column; a word whose names reach past it
// moves them to the next multiple of four.
constexpr size_t kHelpColumn = 20;

void AppendEntry(std::string& text, const WordEntry& word) {
  std::string line = "  ";
  for (std::string_view name : Spellings(word)) {
    // The line starts as the two-space indent, so a size above 2 means a name is already there;
    // the separator goes before every name but the first.
    if (line.size() > 2) line += ", ";
    line += name;
  }
  if (!word.argument.empty()) (line += ' ') += word.argument;
  size_t column = kHelpColumn;
  while (line.size() + 2 > column) column += 4;
  line.resize(column, ' ');
  std::string_view help = word.help;
  // Each '\n'-separated piece of the help becomes one output line. A word with empty help adds
  // nothing at all, not even its names.
  for (bool first = true; !help.empty(); first = false) {
    size_t end = help.find('\n');
    // Later help lines start at kHelpColumn itself, even when the first line's column was pushed
    // further right.
    if (!first) line.assign(kHelpColumn, ' ');
    (text += line) += help.substr(0, end);
    text += '\n';
    // With no newline left, the piece just written was the last one. A help ending in '\n' leaves
    // an empty view and stops without a blank line.
    help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
  }
}

template <typename Wanted>
void AppendEntries(std::string& text, Wanted wanted) {
  // Words come out in WordTable's order, filtered per section by the predicate.
  for (const WordEntry& word : WordTable()) {
    if (wanted(word)) AppendEntry(text, word);
  }
}

std::string RenderHelp() {
  std::string text;
  (((text += "Usage: ") += kTransformUsage) += "\n       ") += kMountUsage;
  ((text += "\n       ") += kUnmountUsage) += '\n';
  text += kIntroduction;
  text += "\nMode (the last one given counts; encrypt when none is given):\n";
  AppendEntries(text, [](const WordEntry& word) { return word.kind == WordKind::mode; });
  text += "\nOptions:\n";
  AppendEntries(text, [](const WordEntry& word) {
    // Options with the transform bit set; an option shared with mount or unmount is listed only
    // here.
    return word.kind == WordKind::option && word.commands & kTransform;
  });
  text += '\n';
  text += kAfterOptions;
  text += "\nMount (mount or unmount as the first word):\n";
  AppendEntries(text, [](const WordEntry& word) {
    // Command words, plus options that transform does not take, such as those only mount uses.
    return word.kind == WordKind::command || (word.kind == WordKind::option && !(word.commands & kTransform));
  });
  text += kClosing;
  return text;
}

}  // namespace

const std::string& HelpText() {
  // Rendered on the first call only; later calls return the same string.
  static const std::string text = RenderHelp();
  return text;
}

// The version macro must expand to a string literal, which is joined to the text at compile time.
const char* const kVersionText = "quillfort " QUILLFORT_VERSION "\n";

std::string_view CommandUsage(Command command) {
  switch (command) {
    case Command::transform:
      return kTransformUsage;
    case Command::mount:
      return kMountUsage;
    case Command::unmount:
      return kUnmountUsage;
  }
  // Reached only for a value outside the three named commands; it then falls back to the transform
  // usage.
  return kTransformUsage;
}
