// SPDX-License-Identifier: Apache-2.0
// Argument vectors of any shape through the parser and the target planning, in a
// scratch folder with files, a folder and links for the words to name. Each input is
// split at zero bytes into words, as no argument can hold one.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "fuzz/fuzz_input.h"
#include "plan/descriptor_paths.h"
#include "plan/path_names.h"
#include "plan/run_plan.h"
#include "plan/target_naming.h"

namespace {

std::string scratchFolder;
int scratchFd = -1;
int startFd = -1;  // libFuzzer reads and writes its corpus relative to where it started

void RemoveScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(scratchFolder, ignored);
}

void Touch(const char* path) {
  if (FILE* file = std::fopen(path, "w")) std::fclose(file);
}

void MakeScratchFolder() {
  char pattern[] = "/tmp/quillfort-fuzz-XXXXXX";
  startFd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (startFd < 0 || !mkdtemp(pattern) || chdir(pattern) != 0) abort();
  scratchFolder = pattern;
  scratchFd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::atexit(RemoveScratchFolder);
  Touch("a");
  Touch("a.quillforted");
  Touch(".quillforted");
  mkdir("d", 0755);
  mkdir("d.quillforted", 0755);
  Touch("d/a");
  if (symlink("a", "l") != 0 || link("a", "h") != 0 || symlink("d", "dl") != 0 || symlink("none", "x") != 0)
    abort();
  if (fchdir(startFd) != 0) abort();
}

// Runs inside the scratch folder for the time of one input.
struct InScratchFolder {
  InScratchFolder() {
    if (fchdir(scratchFd) != 0) abort();
  }
  ~InScratchFolder() {
    if (fchdir(startFd) != 0) abort();
  }
};

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The warnings from `at` on are whole lines of the known shapes: each names an ignored
// word, or hides the one after an unknown option. A word may hold line breaks of its
// own (they are scrubbed when shown), so the words themselves are matched rather than
// lines; `known` keeps what each position came to.
bool WarningsFrom(const std::string& warnings, size_t at, const std::set<std::string>& words,
                  std::vector<signed char>& known) {
  if (at == warnings.size()) return true;
  if (known[at] >= 0) return known[at] != 0;
  bool holds = false;
  for (const std::string fixed :
       {"quillfort: ignoring the word after it\n", "quillfort: ignoring an empty argument\n"}) {
    if (!holds && warnings.compare(at, fixed.size(), fixed) == 0) {
      holds = WarningsFrom(warnings, at + fixed.size(), words, known);
    }
  }
  const std::string unknown = "quillfort: ignoring unknown word: ";
  const std::string suggestion = " (did you mean ";
  if (warnings.compare(at, unknown.size(), unknown) == 0) {
    for (const std::string& word : words) {
      if (holds) break;
      if (word.empty()) continue;  // an empty argument has its own warning
      size_t after = at + unknown.size() + word.size();
      if (warnings.compare(at + unknown.size(), word.size(), word) != 0 || after >= warnings.size()) continue;
      size_t end = warnings.find('\n', after);
      bool suggested = warnings.compare(after, suggestion.size(), suggestion) == 0 &&
                       end != std::string::npos && end >= after + suggestion.size() + 2 &&
                       warnings.compare(end - 2, 2, "?)") == 0;
      if (warnings[after] == '\n' || suggested) {
        holds = WarningsFrom(warnings, (warnings[after] == '\n' ? after : end) + 1, words, known);
      }
    }
  }
  known[at] = holds ? 1 : 0;
  return holds;
}

// The parser's notices are key file notices; a missing argument or a command's wrong
// usage ends it with its message.
void CheckParserMessages(const ParseMessages& messages, ParseOutcome outcome,
                         const std::set<std::string>& words) {
  const std::string notice = "key file does not exist! Will use 'quillfort.key' instead.\n";
  for (size_t at = 0; at < messages.notices.size(); at += notice.size()) {
    Check(messages.notices.compare(at, notice.size(), notice) == 0, "only key file notices");
  }
  if (outcome == ParseOutcome::missingArgument) {
    const std::string& failure = messages.failure;
    Check(failure == "missing argument for -o!\n" || failure == "missing argument for -p!\n" ||
              failure == "missing argument for -k!\n" ||
              failure == "missing argument for --password-file!\n" ||
              failure == "missing argument for --password-fd!\n" ||
              failure == "missing argument for --password-env!\n",
          "a missing argument ends with its message");
  } else if (outcome == ParseOutcome::wrongUsage) {
    Check(StartsWith(messages.failure, "quillfort: mount: ") ||
              StartsWith(messages.failure, "quillfort: unmount: "),
          "wrong usage is of a command");
  } else {
    Check(messages.failure.empty(), "only a missing argument or wrong usage fails parsing");
  }
  std::vector<signed char> known(messages.warnings.size(), -1);
  Check(WarningsFrom(messages.warnings, 0, words, known), "each warning is one of the known shapes");
  // Help and version print only their own text, whatever parsing had to say.
}

// Inputs are words of the command line, in their order.
void CheckInputsAreWords(const std::vector<std::string>& words, const RunOptions& options) {
  size_t w = 0;
  for (const std::string& input : options.inputs) {
    while (w < words.size() && words[w] != input) ++w;
    Check(w < words.size(), "every input is a word, in order");
    ++w;
  }
}

bool SameFile(const std::string& first, const std::string& second) {
  struct stat a {};
  struct stat b {};
  return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

bool IsRegularFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

void CheckJob(const RunOptions& options, const std::string& input, bool batch, const Job& job) {
  Check(job.input == input, "a job names its input as given");
  Check(!job.announceTarget || job.target == options.output, "the only notice says where the output goes");
  if (job.skip != Skip::none) {
    Check(SkipFails(job.skip) || (job.skip == Skip::namedAgain && options.removeSources),
          "a named input is never a walk's note");
    return;
  }
  if (job.sourceKind == SourceKind::stream) {
    Check(!batch && StreamInputDescriptor(input) >= 0, "only a single input is a stream");
    Check(job.target == (options.output.empty() ? "-" : options.output), "a stream goes to -o or out");
    return;
  }
  // Decrypting a name that is only the suffix leaves no name; the engine then refuses the target.
  Check(!job.target.empty() || (options.mode == Mode::decrypt && LastPart(input) == kSuffix),
        "a usable input has a target");
  Check(IsRegularFile(input), "only regular files are transformed");
  Check(job.targetKind != TargetKind::file || !SameFile(input, job.target),
        "the input is never its own target");
  if (batch) Check(StartsWith(job.target, options.output), "a batch writes into its folder");
  // Standard output (-o -) has no name to carry the suffix.
  if (options.mode == Mode::encrypt && !job.announceTarget && job.targetKind == TargetKind::file) {
    Check(EndsWithSuffix(job.target), "an encrypted copy gets the suffix");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back() += char(data[i]);
    }
  }
  if (size == 0) words.clear();

  InScratchFolder inScratch;
  RunOptions options;
  ParseMessages messages;
  ParseOutcome outcome = ParseCommandLine(words, options, messages);
  CheckParserMessages(messages, outcome, std::set<std::string>(words.begin(), words.end()));
  CheckInputsAreWords(words, options);
  Check(options.mode == Mode::encrypt || options.mode == Mode::decrypt, "the mode is 0 or 1");
  if (outcome != ParseOutcome::run || options.command != Command::transform || options.inputs.empty())
    return 0;

  // Walks are tested on their own: a fuzzed walk mirrored with -o would fill the scratch
  // folder with folders.
  options.recursive = false;
  const RunShape shape = ShapeRun(options);
  // The whole plan, run rules included: an input that is its own output may be caught
  // only there.
  const RunPlan plan = PlanRun(options, shape);
  if (plan.folderUnavailable) return 0;
  if (shape.batch)
    Check(options.output.back() == '/' && IsFolder(options.output), "a batch folder ends with /");
  Check(plan.jobs.size() == options.inputs.size(), "one job for each input");
  for (size_t i = 0; i < plan.jobs.size(); ++i)
    CheckJob(options, options.inputs[i], shape.batch, plan.jobs[i]);
  return 0;
}
