// SPDX-License-Identifier: Apache-2.0
#include "cli/word_table.h"

#include <algorithm>

namespace {

// Bit gives transform 1, mount 2 and unmount 4, so the password options carry 3: FindWord finds
// them in a transform and after mount, never after unmount.
constexpr CommandSet kPasswordLines = kTransform | kMount;
// 7, every line: -h and --version are found whatever the command. A spelling may stand in two rows
// when their sets share no bit, as -f does for force (kTransform) and foreground (kMount);
// FindWord then picks the row by the command's bit.
constexpr CommandSet kEveryLine = kTransform | kMount | kUnmount;

// In the order --help lists them.
constexpr WordEntry kWords[] = {
    {WordId::encrypt,
     WordKind::mode,
     kTransform,
     {"e", "enc", "encrypt"},
     Values::none,
     "",
     Offer::nothing,
     "encrypt the inputs",
     "write FILE.quillforted for each input FILE"},
    {WordId::decrypt,
     WordKind::mode,
     kTransform,
     {"d", "dec", "decrypt"},
     Values::none,
     "",
     Offer::nothing,
     "decrypt the inputs",
     "write the input's name without .quillforted"},

    {WordId::inputs,
     WordKind::option,
     kTransform,
     {"-i"},
     Values::list,
     "FILE...",
     Offer::file,
     "input files",
     "input files: every following word up to the next one that\n"
     "starts with '-' (./-name for such a file); may repeat;\n"
     "a lone - is standard input (one input only), written to\n"
     "standard output unless -o names a file"},
    {WordId::output,
     WordKind::option,
     kTransform,
     {"-o"},
     Values::one,
     "PATH",
     Offer::file,
     "output file, or folder to write into",
     "with one input: the output file, or a folder to write into;\n"
     "with several inputs: the folder to write into (default ./);\n"
     "- is standard output; /dev/stdout and /dev/fd/N are written\n"
     "as they are (an append stays an append)"},
    {WordId::password,
     WordKind::option,
     kPasswordLines,
     {"-p"},
     Values::one,
     "PASSWORD",
     Offer::nothing,
     "the password (other users can see it)",
     "the password; other users can read it in the process list,\n"
     "so leave it out to be asked for it twice instead (read as\n"
     "two lines when standard input is not a terminal)"},
    {WordId::passwordFile,
     WordKind::option,
     kPasswordLines,
     {"--password-file"},
     Values::one,
     "FILE",
     Offer::file,
     "the password is the first line of a file",
     "the password is the first line of FILE"},
    {WordId::passwordFd,
     WordKind::option,
     kPasswordLines,
     {"--password-fd"},
     Values::one,
     "N",
     Offer::descriptor,
     "the password is the first line read from a descriptor",
     "the password is the first line read from descriptor N"},
    {WordId::passwordEnv,
     WordKind::option,
     kPasswordLines,
     {"--password-env"},
     Values::one,
     "NAME",
     Offer::variable,
     "the password is the value of an environment variable",
     "the password is the value of environment variable NAME\n"
     "(each read once, never asked twice; give only one of these)"},
    {WordId::quiet,
     WordKind::option,
     kTransform,
     {"-q", "--quiet"},
     Values::none,
     "",
     Offer::nothing,
     "print nothing when all goes well",
     "print nothing when all goes well; failures are still shown"},
    {WordId::recursive,
     WordKind::option,
     kTransform,
     {"-r", "--recursive"},
     Values::none,
     "",
     Offer::nothing,
     "walk folders among the inputs",
     "walk folders among the inputs: every regular file below\n"
     "(links are not followed); with -o the tree is mirrored\n"
     "into that folder, else each output goes beside its file"},
    {WordId::removeSources,
     WordKind::option,
     kTransform,
     {"--rm"},
     Values::none,
     "",
     Offer::nothing,
     "remove each source once its output is on the disk",
     "remove each source once its output is on the disk (file\n"
     "and folder synced); never after a failure or a skip"},
    {WordId::force,
     WordKind::option,
     kTransform,
     {"-f", "--force"},
     Values::none,
     "",
     Offer::nothing,
     "replace existing files without asking",
     "replace existing files without asking"},
    {WordId::noClobber,
     WordKind::option,
     kTransform,
     {"-n", "--no-clobber"},
     Values::none,
     "",
     Offer::nothing,
     "never replace an existing file",
     "never replace an existing file (the later of -f, -n counts)"},
    {WordId::keyFile,
     WordKind::option,
     kTransform,
     {"-k"},
     Values::one,
     "KEYFILE",
     Offer::file,
     "accepted and ignored",
     "accepted and ignored: no key file is read or written"},
    {WordId::sync,
     WordKind::option,
     kTransform,
     {"--sync"},
     Values::none,
     "",
     Offer::nothing,
     "put every output on the disk before reporting it",
     "put every output on the disk (file and folder) before\n"
     "reporting it, so a power cut cannot lose it afterwards"},
    {WordId::help,
     WordKind::option,
     kEveryLine,
     {"-h", "--help"},
     Values::none,
     "",
     Offer::nothing,
     "show the help",
     "show this help and do nothing else"},
    {WordId::version,
     WordKind::option,
     kEveryLine,
     {"--version"},
     Values::none,
     "",
     Offer::nothing,
     "show the version",
     "show the version and do nothing else"},

    {WordId::mount,
     WordKind::command,
     kMount,
     {"mount"},
     Values::none,
     "VAULT MOUNTPOINT",
     Offer::folder,
     "show an encrypted folder as a plain one",
     "show the encrypted folder VAULT at MOUNTPOINT as a\n"
     "plain one, for you only: each NAME.quillforted as NAME,\n"
     "read and written in place at any offset, never decrypted\n"
     "to the disk; the password is asked or given as for\n"
     "encrypting (-p and the three after it); a vault keeps a\n"
     "slow hash of its first password and refuses any other;\n"
     "serves in the background once the mount is ready"},
    {WordId::foreground,
     WordKind::option,
     kMount,
     {"-f"},
     Values::none,
     "",
     Offer::nothing,
     "serve in the foreground until unmounted",
     "serve in the foreground until unmounted (Ctrl-C, SIGTERM)"},
    {WordId::readOnly,
     WordKind::option,
     kMount,
     {"--read-only"},
     Values::none,
     "",
     Offer::nothing,
     "allow no change through the mount",
     "allow no change through the mount"},
    {WordId::unmount,
     WordKind::command,
     kUnmount,
     {"unmount"},
     Values::none,
     "MOUNTPOINT",
     Offer::folder,
     "end a mount",
     "end the mount at MOUNTPOINT"},
};

}  // namespace

// The rows in the order of kWords, which --help follows; they are static, so views and pointers
// taken from them stay valid for the whole run.
std::span<const WordEntry> WordTable() { return kWords; }

// Spellings fill the places from the front, and an unused place is a default string_view, which
// equals the empty one searched for. {"-q", "--quiet"} gives a span of two; {"e", "enc",
// "encrypt"} has no empty place, so end is names.end() and all three come back.
std::span<const std::string_view> Spellings(const WordEntry& word) {
  auto end = std::find(word.names.begin(), word.names.end(), std::string_view());
  return {word.names.begin(), end};
}

// A linear scan in table order, returning the first row with a byte-for-byte equal spelling; case
// is not folded here, so "-Q" gives null and only SuggestWord's lowercasing leads to -q.
const WordEntry* FindWord(std::string_view word, Command command) {
  for (const WordEntry& entry : kWords) {
    // Command rows are skipped, so "mount" is never an option of any line; so is a row without the
    // command's bit, e.g. -r after mount gives null.
    if (entry.kind == WordKind::command || !(entry.commands & Bit(command))) continue;
    for (std::string_view name : Spellings(entry)) {
      if (name == word) return &entry;
    }
  }
  return nullptr;
}

// Only names[0] is compared, as each command row has one spelling; the command bits are not looked
// at.
const WordEntry* FindCommand(std::string_view word) {
  for (const WordEntry& entry : kWords) {
    if (entry.kind == WordKind::command && entry.names[0] == word) return &entry;
  }
  return nullptr;
}

// Splits the argument at each space: "VAULT MOUNTPOINT" finds a space at 5 and pushes "VAULT";
// "MOUNTPOINT" then finds npos, so substr(0, npos) pushes all of it and rest becomes empty. An
// empty argument, as an option row has, gives no operands.
std::vector<std::string_view> Operands(const WordEntry& command) {
  std::vector<std::string_view> operands;
  std::string_view rest = command.argument;
  while (!rest.empty()) {
    size_t space = rest.find(' ');
    operands.push_back(rest.substr(0, space));
    // Stepping past the space keeps it out of the next name; npos ends the loop.
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  return operands;
}
