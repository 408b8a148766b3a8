// SPDX-License-Identifier: Apache-2.0
// qf_transform_file with failing system calls, injected by strace into library_tool: a
// process of its own, so the faults miss the test's own calls. Sanitizers cannot run
// under ptrace, so the sanitizer stage leaves these out (label inject).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "expected_bytes.h"
#include "lib/quillfort.h"
#include "run_program.h"

namespace {

// What the library tool printed: the status, errno and byte count of its call.
struct ToolOutcome {
  int status = -1;
  int error = -1;
  unsigned long long bytes = 0;
};

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

ToolOutcome RunTool(const std::string& straceOptions, const std::string& source, const std::string& target,
                    unsigned flags) {
  std::string command = "strace -f -qq " + straceOptions + " " + QUILLFORT_LIBRARY_TOOL + " encrypt " +
                        Quoted(source) + " " + Quoted(target) + " " + std::to_string(flags);
  ToolOutcome outcome;
  if (FILE* output = popen(command.c_str(), "r")) {
    if (std::fscanf(output, "%d %d %llu", &outcome.status, &outcome.error, &outcome.bytes) != 3) outcome = {};
    pclose(output);
  }
  return outcome;
}

// The calls to read that the tool makes before its first read of `source`: the
// dynamic loader's, and the umask's from /proc.
int ReadsBeforeSource(const ScratchFolder& dir, const std::string& source) {
  RunTool("-o " + Quoted(dir / "trace") + " -e trace=openat,read", source, dir / "probe", 0);
  std::istringstream trace(ReadFile(dir / "trace"));
  unlink((dir / "trace").c_str());
  unlink((dir / "probe").c_str());
  std::string line;
  std::string sourceRead;
  int reads = 0;
  std::smatch match;
  while (std::getline(trace, line)) {
    if (sourceRead.empty() && line.find("\"" + source + "\"") != std::string::npos &&
        std::regex_search(line, match, std::regex(R"(= (\d+)$)"))) {
      sourceRead = "read(" + match[1].str() + ",";
    } else if (line.find(" read(") != std::string::npos) {
      if (!sourceRead.empty() && line.find(" " + sourceRead) != std::string::npos) return reads;
      ++reads;
    }
  }
  return -1;
}

// Failed system calls, one at a time, in a process of its own: each is a status, the
// errno behind it, and nothing left behind.
TEST(LibraryFiles, FaultsAreStatusesAndLeaveNothingBehind) {
  if (system("strace -o /dev/null true 2>/dev/null") != 0) GTEST_SKIP() << "strace cannot run here";
  const std::string plain = PatternBytes(70000, 6);
  const std::string old = "the old content";
  const std::string encrypted = Encrypted(plain, "pw");  // the tool's password
  ScratchFolder probe;
  WriteFile(probe / "plain", plain);
  int reads = ReadsBeforeSource(probe, probe / "plain");
  ASSERT_GE(reads, 0) << "the trace shows no read of the source";
  struct Case {
    const char* name;
    std::string inject;
    bool existing;
    unsigned flags;
    int status;
    int error;
  } cases[] = {
      {"the source's first read", "read:error=EIO:when=" + std::to_string(reads + 1), false, 0,
       QF_E_SOURCE_READ, EIO},
      {"the first write", "write:error=ENOSPC:when=1", false, 0, QF_E_TARGET_WRITE, ENOSPC},
      {"a write into a replacement", "write:error=EIO:when=1", true, QF_REPLACE, QF_E_TARGET_WRITE, EIO},
      {"the file's sync, asked for", "fsync:error=EIO:when=1", false, QF_SYNC, QF_E_TARGET_WRITE, EIO},
      {"no sync a new file needs unasked", "fsync:error=EIO:when=1", false, 0, QF_OK, 0},
      {"the name taken meanwhile", "linkat:error=EEXIST:when=1", false, 0, QF_E_TARGET_EXISTS, EEXIST},
      {"the rename over the old file", "renameat,renameat2:error=EIO:when=1", true, QF_REPLACE,
       QF_E_TARGET_WRITE, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    WriteFile(dir / "plain", plain);
    if (c.existing) WriteFile(dir / "out", old);
    ToolOutcome outcome = RunTool("-o /dev/null -e inject=" + c.inject, dir / "plain", dir / "out", c.flags);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.bytes, c.status == QF_OK ? plain.size() : 0u);
    bool written = c.status == QF_OK;
    const std::vector<std::string> left =
        written || c.existing ? std::vector<std::string>{"out", "plain"} : std::vector<std::string>{"plain"};
    EXPECT_EQ(FolderTree(dir.path), left);
    if (written || c.existing) {
      EXPECT_TRUE(ReadFile(dir / "out") == (written ? encrypted : old));
    }
  }
}

}  // namespace
