// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/cause.h"
#include "engine/mode.h"
#include "plan/job.h"

// Every text the program prints is made here, from the job and its result or from
// what the run ran into. A name or word from outside is never obeyed by a terminal:
// it passes Scrubbed on its way to standard error, and to standard output while that
// is a terminal.

// Control bytes (below 0x20, 0x7F, the C1 range) and bytes that are no valid UTF-8
// shown as '?'; everything else as it is.
std::string Scrubbed(std::string_view text);

// The system's own text for its errors, or our phrase for a reason.
std::string CauseText(const Cause& cause);

// "quillfort: PATH: REASON" and "quillfort: PATH: WHAT", on standard error.
void SayCause(std::string_view path, const Cause& cause);
void SayAbout(std::string_view path, std::string_view what);

// Whole mebibytes per second of processor time, or "-" when no time was measured.
std::string SpeedFigure(uint64_t bytes, uint64_t nanoseconds);

// One job. What it says comes in this order: the notice where -o named the output
// file ("will write to: TARGET"), the header ("ENCRYPTING" or "DECRYPTING"), then its
// failure with the cause on standard error, or what --rm did and its report. A job
// run alone says the first two before it runs; `said` tells what is said already.
struct Said {
  bool notice = false;
  bool header = false;
};
void SayTargetNotice(const Job& job);
void SayJobHeader(Mode mode);
void SayJob(const Job& job, const JobResult& result, Said said);
// The cipher refused the password: the run ends here.
void SayPasswordRefused(Mode mode);

// The run as a whole.
void SayUsage();
void SayHelp();
void SayVersion();
// Lines from parsing the command line, on standard error, each scrubbed: they quote
// words the person typed.
void SayParseWarnings(std::string_view warnings);
void SayNoInputs();
void SayOutputFolderUnavailable(std::string_view folder, const Cause& cause);
void SayPasswordGivenTwoWays();
void SayRefusingTerminal();
void SayNoPasswordWithStreamInput();
void SayOutOfMemory();

// The password read from a file, a descriptor or the environment (`source` names it
// as the command line did: "--password-file key").
void SayPasswordSourceUnreadable(std::string_view source, std::string_view causePath, const Cause& cause);
void SayPasswordSourceEmpty(std::string_view source);
void SayPasswordSourceHasZeroByte(std::string_view source);
void SayPasswordPipedOnce();

// The lines of the password dialogue, written where the dialogue takes place.
enum class DialogueLine : uint8_t {
  enterPassword,
  repeatPassword,
  mismatch,
  empty,
  match,
  matchQuietly,
  tooLong
};
std::string_view DialogueText(DialogueLine line);

// The question before an existing file is replaced, and what ends it when the input
// ends before an answer.
std::string ReplaceQuestion(std::string_view target);
