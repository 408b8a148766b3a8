// SPDX-License-Identifier: Apache-2.0
#include "console/console.h"

#include <unistd.h>

#include "console/progress.h"

namespace {

FILE* messages = stdout;
bool quietRun = false;

void Write(FILE* stream, std::string_view text) {
  ProgressSilence();
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

void Print(std::string_view text) { Write(messages, text); }

void PrintNote(std::string_view text) {
  if (!quietRun) Print(text);
}

void PrintToStandardError(std::string_view text) {
  if (text.empty()) return;
  if (messages == stdout) std::fflush(stdout);  // keep the order a person sees on one terminal
  Write(stderr, text);
}

void FlushConsole() { std::fflush(messages); }

void SendMessagesToStandardError() {
  std::fflush(stdout);
  messages = stderr;
}

void SetQuiet(bool quiet) { quietRun = quiet; }

bool Quiet() { return quietRun; }

FILE* MessageStream() { return messages; }

namespace {

bool StandardOutputIsTerminal() {
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  return terminal;
}

}  // namespace

void SetUpConsole() {
  // What the C library would find out itself at the first write, asked once: a line at
  // a time to a person, a large buffer to a file or pipe (a batch's reports in few writes).
  static char buffer[1 << 16];
  if (StandardOutputIsTerminal()) {
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  } else {
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  }
}

bool ScrubsMessages() { return messages == stderr || StandardOutputIsTerminal(); }
