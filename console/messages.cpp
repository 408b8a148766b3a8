// SPDX-License-Identifier: Apache-2.0
#include "console/messages.h"

#include <cstring>

#include "cipher/cipher_key.h"
#include "cli/command_line.h"
#include "cli/help_text.h"
#include "console/console.h"
#include "engine/output_metadata.h"

namespace {

// A name shown on the message stream: scrubbed where that is a terminal or standard error.
void AppendName(std::string& text, std::string_view path) {
  // Asked at each call rather than once, as SendMessagesToStandardError can move the messages to
  // standard error in the middle of a run, and from then on names are scrubbed.
  if (ScrubsMessages()) {
    text += Scrubbed(path);
  } else {
    text.append(path);
  }
}

std::string Name(std::string_view path) {
  std::string text;
  AppendName(text, path);
  return text;
}

// The label carries no trailing space, so "effective speed:" and 512 give "effective
// speed:512MB/s".
void AppendSpeedLine(std::string& text, std::string_view label, uint64_t bytes, uint64_t nanoseconds) {
  text.append(label);
  text += SpeedFigure(bytes, nanoseconds);
  text += "MB/s\n";
}

const char* HeaderText(Mode mode) { return mode == Mode::decrypt ? "DECRYPTING\n" : "ENCRYPTING\n"; }

// Null for Reason::none, which has no phrase of its own, so CauseText falls back to the system's
// text for the error number.
const char* ReasonText(Reason reason) {
  switch (reason) {
    case Reason::none:
      break;
    case Reason::isFolder:
      return "is a folder";
    case Reason::notRegularFile:
      return "not a regular file";
    case Reason::notFolder:
      return "not a folder";
    case Reason::changedWhileRead:
      return "changed while it was read";
    case Reason::plantedInSharedFolder:
      return "belongs to another user in a shared folder";
    case Reason::replacedWhileOpened:
      return "was replaced while it was opened";
    case Reason::symbolicLinkOnTheWay:
      return "a symbolic link is on its way, left alone";
    case Reason::folderWithoutRecursive:
      return "is a folder (-r walks it)";
    case Reason::targetExists:
      return "exists, kept as it was";
    case Reason::incompleteAfterNaming:
      return "has its new content, which may be incomplete";
    case Reason::unsyncedAfterNaming:
      return "has its new content, which may not be on the disk yet";
    case Reason::isTheInputItself:
      return "is the input itself";
    case Reason::isAnotherInput:
      return "is another input of this run";
    case Reason::earlierInputWritesThere:
      return "an earlier input of this run is written there";
    case Reason::standardInputTakesSingleInput:
      return "standard input takes a single input";
    case Reason::noSuchEnvironmentVariable:
      return "no such environment variable";
    case Reason::notDescriptorNumber:
      return "not a descriptor number";
    case Reason::lineTooLong:
      return "its first line is too long for a password";
  }
  return nullptr;
}

}  // namespace

// The path is scrubbed whatever ScrubsMessages says, as this line always goes to standard error.
void SayCause(std::string_view path, const Cause& cause) {
  PrintToStandardError("quillfort: " + Scrubbed(path) + ": " + CauseText(cause) + "\n");
}

void SayAbout(std::string_view path, std::string_view what) {
  PrintToStandardError("quillfort: " + Scrubbed(path) + ": " + std::string(what) + "\n");
}

namespace {

// Message first, then the cause: PrintToStandardError flushes standard output while messages go
// there, so on one terminal the cause appears below its message.
void SayFailure(std::string_view message, std::string_view path, const Cause& cause) {
  Print(message);
  SayCause(path, cause);
}

// What outputs could not take from their sources, said once a run for each kind: on a
// filesystem that cannot hold it, every file would say the same.
void SayLosses(const Job& job, uint8_t losses) {
  // Function-static, so a bit once said stays set for the rest of the process: a later target with
  // the same loss says nothing, and the one line names the first target that lost it.
  static uint8_t said = 0;
  struct Kind {
    Loss loss;
    const char* what;
  };
  static constexpr Kind kKinds[] = {
      {kOwnerNotKept, "owner and group not kept: the filesystem cannot hold them"},
      {kAclNotKept, "ACL not kept: the filesystem cannot hold it (no class got more than it had)"},
      {kAttributesNotKept, "extended attributes not kept: the filesystem cannot hold them"},
  };
  for (const Kind& kind : kKinds) {
    if ((losses & kind.loss) == 0 || (said & kind.loss) != 0) continue;
    said |= kind.loss;
    SayAbout(job.target, kind.what);
  }
}

// Removal::removed is spoken only when the output had been written before; for a fresh output
// nothing is said of it here. Each kept or failed removal is a line on standard error, quiet or
// not.
void SayRemoval(const Job& job, const JobResult& result) {
  switch (result.removal) {
    case Removal::notAsked:
      break;
    case Removal::removed:
      if (result.end == JobEnd::alreadyWritten) SayAbout(job.input, "already written, source removed");
      break;
    case Removal::keptOtherLinks:
      SayAbout(job.input, "has other links, kept");
      break;
    case Removal::keptReplaced:
      SayAbout(job.input, "replaced while it was read, kept");
      break;
    case Removal::keptOutputMoved:
      SayAbout(job.input, "its output no longer has its name, kept");
      break;
    case Removal::failed:
      SayAbout(job.input, "could not be removed: " + CauseText(result.removalCause));
      break;
  }
}

}  // namespace

// Bytes below 0x80 pass unless they are C0 controls or DEL, which become '?'. Above that a whole
// valid UTF-8 sequence is copied, and anything else costs one byte and one '?'. So "a\tb" gives
// "a?b", and the result is never longer than the input, which is why reserve(text.size())
// suffices.
std::string Scrubbed(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto byte = uint8_t(text[i]);
    if (byte < 0x80) {
      shown += byte < 0x20 || byte == 0x7F ? '?' : char(byte);
      ++i;
      continue;
    }
    // The length of a valid UTF-8 sequence starting here, 0 when there is none.
    size_t length = byte >= 0xC2 && byte <= 0xDF   ? 2
                    : byte >= 0xE0 && byte <= 0xEF ? 3
                    : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                   : 0;
    // The length check keeps the continuation test from reading past the end: a lead byte 0xE2 as
    // the last byte gives '?'.
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) valid = (uint8_t(text[i + k]) & 0xC0) == 0x80;
    // E0 needs a second byte of 0xA0 or more and ED one below 0xA0; E0 80 80 passes the
    // continuation test but is refused here.
    if (valid && length == 3) {
      auto second = uint8_t(text[i + 1]);
      valid = !(byte == 0xE0 && second < 0xA0) && !(byte == 0xED && second >= 0xA0);  // overlong, surrogate
    }
    // Likewise F0 needs a second byte of at least 0x90 and F4 one below 0x90, whatever the
    // continuation test said.
    if (valid && length == 4) {
      auto second = uint8_t(text[i + 1]);
      valid = !(byte == 0xF0 && second < 0x90) && !(byte == 0xF4 && second >= 0x90);  // overlong, too large
    }
    // U+0080..U+009F are control characters too (C1): some terminals obey them.
    if (valid && length == 2 && byte == 0xC2 && uint8_t(text[i + 1]) < 0xA0) valid = false;
    // Only the lead byte is replaced and scanning resumes at the next one, so in E2 28 the '('
    // survives: "?(" comes out.
    if (!valid) {
      shown += '?';
      ++i;
      continue;
    }
    shown.append(text.substr(i, length));
    i += length;
  }
  return shown;
}

// Three shapes: no phrase gives the system text for the error, EIO's text when the error is 0, so
// the text is never empty; a phrase with error 0 stands alone, e.g. "exists, kept as it was"; with
// an error the system text follows in parentheses.
std::string CauseText(const Cause& cause) {
  const char* phrase = ReasonText(cause.reason);
  if (!phrase) return std::strerror(cause.error ? cause.error : EIO);
  if (cause.error == 0) return phrase;
  return std::string(phrase) + " (" + std::strerror(cause.error) + ")";
}

// MiB per second, truncated: bytes·10^9 over nanoseconds·2^20. 1073741824 bytes in 2 s gives
// 1073741824·10^9 / (2·10^9·1048576) = 512. A zero time gives "-" instead of a division by zero.
std::string SpeedFigure(uint64_t bytes, uint64_t nanoseconds) {
  if (nanoseconds == 0) return "-";
  // bytes * 10^9 overflows 64 bits from 18 GB on.
  unsigned __int128 figure = (unsigned __int128)bytes * 1000000000u / ((unsigned __int128)nanoseconds << 20);
  return std::to_string(uint64_t(figure));
}

void SayJobHeader(Mode mode) { PrintNote(HeaderText(mode)); }

// Only when the job is marked to announce its target, and not at all with -q.
void SayTargetNotice(const Job& job) {
  if (job.announceTarget) PrintNote("will write to: " + Name(job.target) + "\n");
}

// Three groups: what a walk passes over and a name given again are notes on standard error,
// silenced by -q; every other skip is a failure, said even with -q, after the target notice.
static void SaySkip(const Job& job) {
  // What a walk passes over on purpose is a note on standard error.
  const char* passedOver = job.skip == Skip::symbolicLink       ? "skipping symbolic link"
                           : job.skip == Skip::specialFile      ? "skipping special file"
                           : job.skip == Skip::alreadyEncrypted ? "skipping, already encrypted"
                                                                : nullptr;
  if (passedOver) {
    if (!Quiet())
      PrintToStandardError("quillfort: " + std::string(passedOver) + ": " + Scrubbed(job.input) + "\n");
    return;
  }
  if (job.skip == Skip::namedAgain) {
    if (!Quiet()) SayAbout(job.input, "named again, transformed once");
    return;
  }
  // Of the skips, only an unreadable folder is said under a header, as a source that failed to
  // open is in SayJob.
  if (job.skip == Skip::unreadableFolder) SayJobHeader(job.mode);
  SayTargetNotice(job);
  switch (job.skip) {
    case Skip::none:
    case Skip::symbolicLink:
    case Skip::specialFile:
    case Skip::alreadyEncrypted:
    case Skip::namedAgain:
      break;
    case Skip::linkWithRemoval:
      SayAbout(job.input, "a symbolic link: --rm removes only files named as themselves, left alone");
      break;
    case Skip::unreadableFolder:
      SayFailure("source could not be opened!\n", job.input, job.cause);
      break;
    case Skip::isFolder:
      // The empty name is the root folder only to the folder test: no walk is hinted at.
      SayFailure("Folders cannot be input: " + Name(job.input) + "\n", job.input,
                 ReasonCause(job.input.empty() ? Reason::isFolder : Reason::folderWithoutRecursive));
      break;
    case Skip::missing:
      SayFailure("Input file missing: " + Name(job.input) + "\n", job.input, job.cause);
      break;
    case Skip::streamInBatch:
      SayFailure("Input file missing: -\n", "-", ReasonCause(Reason::standardInputTakesSingleInput));
      break;
    case Skip::streamNeedsOutputName:
      Print("standard input needs an output file name: use -o FILE or -o -\n");
      break;
    case Skip::noSuffix:
      Print("input does not end with .quillforted, use '-o' to name the output!\n");
      break;
    case Skip::isItsOwnOutput:
      SayFailure("input and output are the same file: " + Name(job.input) + "\n", job.target,
                 ReasonCause(Reason::isTheInputItself));
      break;
    case Skip::overwritesInput:
      SayFailure("output would overwrite another input of this run: " + Name(job.target) + "\n", job.target,
                 ReasonCause(Reason::isAnotherInput));
      break;
    case Skip::sameOutput:
      SayFailure("two inputs would be written to the same output: " + Name(job.target) + "\n", job.target,
                 ReasonCause(Reason::earlierInputWritesThere));
      break;
  }
}

// Order of what is said: skips go to SaySkip; the target notice unless said.notice; early ends;
// the header where needed; a failed stage; then losses, removal and, unless quiet, the report.
void SayJob(const Job& job, const JobResult& result, Said said) {
  if (job.skip != Skip::none) {
    SaySkip(job);
    return;
  }
  if (!said.notice) SayTargetNotice(job);
  switch (result.end) {
    case JobEnd::skipped:
      return;
    case JobEnd::notReplaced:
      SayFailure("not replaced: " + Name(job.target) + "\n", job.target, ReasonCause(Reason::targetExists));
      return;
    case JobEnd::alreadyWritten:
      SayRemoval(job, result);
      return;
    case JobEnd::sourceNotOpened:
    case JobEnd::done:
    case JobEnd::transformFailed:
      break;
  }
  const TransformResult& transform = result.transform;
  // Any loss, removal line or failure is printed before the report, so the header must then come
  // first on its own; only a clean done leaves it to the report.
  bool reportFollows =
      result.end == JobEnd::done && transform.losses == 0 && result.removal == Removal::notAsked;
  // A file that went well is said in one piece, header included.
  if (!said.header && !reportFollows) SayJobHeader(job.mode);
  if (result.end == JobEnd::sourceNotOpened) {
    SayFailure("source could not be opened!\n", job.input, result.cause);
    return;
  }
  switch (transform.failed) {
    case Stage::none:
      break;
    case Stage::openSource:
      SayFailure("source could not be opened!\n", job.input, transform.cause);
      return;
    case Stage::openTarget:
      SayFailure("target could not be opened!\n", job.target, transform.cause);
      return;
    case Stage::readSource:
      SayFailure("source could not be read!\n", job.input, transform.cause);
      return;
    case Stage::writeTarget:
      SayFailure("target could not be written!\n", job.target, transform.cause);
      return;
  }
  SayLosses(job, transform.losses);
  SayRemoval(job, result);
  // Losses and removals above go to standard error and are said even with -q; only the report
  // stops here.
  if (Quiet()) return;
  std::string report;
  report.reserve(128 + job.input.size() + job.target.size());
  if (!said.header && reportFollows) report += HeaderText(job.mode);
  report += "input file: ";
  AppendName(report, job.input);
  report += "\noutput file:";
  AppendName(report, job.target);
  report += '\n';
  // The cipher's own speed is shown only for the serial engine, timed by cipherNanoseconds; the
  // effective speed uses the whole elapsed time.
  if (transform.engine == Engine::serial) {
    AppendSpeedLine(report, "encryption speed:", transform.bytes, transform.cipherNanoseconds);
  }
  AppendSpeedLine(report, "effective speed:", transform.bytes, transform.elapsedNanoseconds);
  PrintNote(report);
}

// The header is a note and vanishes with -q; the refusal itself is a message and does not.
void SayPasswordRefused(Mode mode) {
  SayJobHeader(mode);
  Print(std::string(kRefusalMessage) + "\n");
}

// Usage, help and version go to the message stream like any message, so with data on standard
// output they land on standard error.
void SayUsage() { Print(kUsageText); }
void SayHelp() { Print(HelpText()); }
void SayVersion() { Print(kVersionText); }

// Split at each '\n' and scrubbed line by line, so the newlines survive while control bytes from
// the command line become '?'. "a\nb" gives "a\nb\n": a last line without '\n' gains one. Empty
// warnings give an empty text, which PrintToStandardError drops.
void SayParseWarnings(std::string_view warnings) {
  // Each warning is one line naming a word from the command line.
  std::string shown;
  size_t start = 0;
  while (start < warnings.size()) {
    size_t end = warnings.find('\n', start);
    if (end == std::string_view::npos) end = warnings.size();
    shown += Scrubbed(warnings.substr(start, end - start)) + "\n";
    start = end + 1;
  }
  PrintToStandardError(shown);
}

void SayNoInputs() { Print("you must specify some input files via '-i'!\n"); }

void SayOutputFolderUnavailable(std::string_view folder, const Cause& cause) {
  SayFailure("output directory is unavailable!\n", folder, cause);
}

void SayPasswordGivenTwoWays() { Print("give the password only one way\n"); }

void SayRefusingTerminal() { PrintToStandardError("refusing to write encrypted data to a terminal\n"); }

void SayNoPasswordWithStreamInput() {
  Print(
      "no password: standard input carries the data; use -p, --password-file, --password-fd or "
      "--password-env\n");
}

void SayOutOfMemory() { Print("not enough memory: the run was stopped!\n"); }

// source is the place named in the message, e.g. a password file; causePath is the name the cause
// line is about, which may differ.
void SayPasswordSourceUnreadable(std::string_view source, std::string_view causePath, const Cause& cause) {
  SayFailure("password could not be read from " + Name(source) + "\n", causePath, cause);
}

void SayPasswordSourceEmpty(std::string_view source) {
  Print("password from " + Name(source) + " is empty\n");
}

void SayPasswordSourceHasZeroByte(std::string_view source) {
  Print("password from " + Name(source) + " contains a zero byte\n");
}

void SayPasswordPipedOnce() {
  PrintToStandardError(
      "quillfort: standard input ended after one line: give the password twice, or use --password-file\n");
}

// Prompts end without a newline so the answer is typed beside them; empty, match, tooLong and
// matchQuietly begin with one, and matchQuietly is only that newline.
std::string_view DialogueText(DialogueLine line) {
  switch (line) {
    case DialogueLine::enterPassword:
      return "ENTER PASSWORD:";
    case DialogueLine::repeatPassword:
      return "\nREPEAT PASSWORD:";
    case DialogueLine::mismatch:
      return "passwords do not match!\n";
    case DialogueLine::empty:
      return "\npasswords cannot contain zero characters!\n";
    case DialogueLine::match:
      return "\npasswords match!\n";
    case DialogueLine::matchQuietly:
      return "\n";
    case DialogueLine::tooLong:
      return "\npasswords cannot be longer than 103 characters!\n";
  }
  return "";
}

// Scrubbed whatever the message stream is, as the question is shown to a person.
std::string ReplaceQuestion(std::string_view target) { return "replace " + Scrubbed(target) + "? [y/N] "; }
