// SPDX-License-Identifier: Apache-2.0
#include "run/run_command_line.h"

#include <unistd.h>

#include "cipher/secret_text.h"
#include "cli/command_line.h"
#include "console/console.h"
#include "console/conversation.h"
#include "console/messages.h"
#include "engine/output_folders.h"
#include "mount/mount_vault.h"
#include "mount/unmount_folder.h"
#include "password/obtain_password.h"
#include "plan/run_plan.h"
#include "plan/run_shape.h"
#include "run/run_jobs.h"

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

int TransformInputs(RunOptions& options, const RunShape& shape, Conversation* conversation) {
  if (options.inputs.empty()) {
    SayNoInputs();
    return kFailure;
  }
  OutputFolderKeeping keeping;  // the folders the plan opens serve the run's outputs
  RunPlan plan = PlanRun(options, shape);
  if (plan.folderUnavailable) {
    SayOutputFolderUnavailable(options.output, plan.folderCause);
    return kFailure;
  }
  return RunJobs(options, plan.jobs, conversation);
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    SayUsage();
    return kSuccess;
  }
  RunOptions options;
  StringsWipe wipe{{&options.password, 1}};  // overwritten before its memory goes back
  ParseMessages messages;
  ParseOutcome parsed = ParseCommandLine(arguments, options, messages);
  // Help and version replace everything parsing would have printed.
  if (parsed == ParseOutcome::help || parsed == ParseOutcome::version) {
    if (parsed == ParseOutcome::help) {
      SayHelp();
    } else {
      SayVersion();
    }
    return kSuccess;
  }
  if (parsed == ParseOutcome::wrongUsage) {
    SayParseWarnings(messages.failure);
    return kFailure;
  }
  SetQuiet(options.quiet);
  RunShape shape = ShapeRun(options);
  // Standard output carries the data: it gets nothing else.
  if (shape.standardOutputCarriesData) SendMessagesToStandardError();
  SayParseWarnings(messages.warnings);
  PrintNote(messages.notices);
  Print(messages.failure);
  if (parsed == ParseOutcome::missingArgument) return kFailure;
  if (options.passwordGivenTwoWays) {
    SayPasswordGivenTwoWays();
    return kFailure;
  }
  if (options.command == Command::unmount) return UnmountFolder(options.mountPoint);
  if (shape.targetDescriptor >= 0 && options.mode == Mode::encrypt && ::isatty(shape.targetDescriptor)) {
    SayRefusingTerminal();
    return kFailure;
  }
  // The person at the keyboard, for the password and the questions: on standard input,
  // or on the terminal itself while standard input carries the data.
  Conversation conversation;
  bool canTalk = true;
  if (shape.standardInputCarriesData) {
    canTalk = TalkOnTerminal(conversation);
  } else {
    TalkOnStandardInput(conversation);
  }
  if (options.command == Command::mount) return MountVault(options, canTalk ? &conversation : nullptr);
  if (!ObtainPassword(options, canTalk ? &conversation : nullptr)) return kFailure;
  return TransformInputs(options, shape, canTalk ? &conversation : nullptr);
}
