// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <cstdio>
#include <string_view>

// The run's two streams, written in the order things happen. Messages go to standard
// output, or to standard error while standard output carries the data. The texts
// themselves are made in console/messages.h.

// A message; every failure is one.
void Print(std::string_view text);
// What a successful run says (headers, reports, notices); nothing in quiet mode.
void PrintNote(std::string_view text);
// A line for people on standard error (a cause, a warning); never on standard output.
void PrintToStandardError(std::string_view text);
// Makes everything printed so far visible, e.g. before waiting for input.
void FlushConsole();

// Buffers standard output for what it is; before anything is written.
void SetUpConsole();
void SendMessagesToStandardError();
void SetQuiet(bool quiet);
bool Quiet();
// The stream messages go to, for those that write to it character by character.
FILE* MessageStream();
// Names in messages are shown scrubbed: always on standard error, and on standard
// output while it is a terminal. A pipe or a file gets their bytes as they are.
bool ScrubsMessages();
