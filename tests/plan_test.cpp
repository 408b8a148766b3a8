// SPDX-License-Identifier: Apache-2.0
// Planning in process: the tree walk, the naming rules and the rules of the whole run,
// each input's job and its skip reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "plan/case_probe.h"
#include "plan/run_plan.h"
#include "plan/tree_walk.h"
#include "run_program.h"

namespace {

// Creates any missing parent folders, then writes the file with its own relative name as its
// content, so no two files made here hold the same bytes.
void Make(const ScratchFolder& dir, const std::string& file) {
  std::filesystem::create_directories(std::filesystem::path(dir / file).parent_path());
  WriteFile(dir / file, file);
}

// Plans `options` in `folder`, the way a run does there.
RunPlan PlanIn(const std::string& folder, RunOptions options) {
  // Relative inputs such as "a.txt" and outputs such as "." resolve against the working folder. It
  // is therefore switched to the scratch folder for both ShapeRun and PlanRun, then put back for
  // the next case.
  std::string previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  RunPlan plan = PlanRun(options, ShapeRun(options));
  std::filesystem::current_path(previous);
  return plan;
}

// The defaults make a plain encrypt run with no output named and no recursion, so a case spells
// out only the trailing arguments it changes.
RunOptions Options(std::vector<std::string> inputs, std::string output = "", Mode mode = Mode::encrypt,
                   bool recursive = false) {
  RunOptions options;
  options.inputs = std::move(inputs);
  options.output = std::move(output);
  options.mode = mode;
  options.recursive = recursive;
  return options;
}

// Takes the options by value and returns the changed copy, so it can wrap an Options(...) call
// inside a case table.
RunOptions Removing(RunOptions options) {
  options.removeSources = true;
  return options;
}

// Names sort by byte within each folder, and a folder's contents follow it at once. "B" (0x42)
// comes before "a" (0x61). "a" is a prefix of "a-b", so the folder a and all below it come before
// "a-b", even though '-' (0x2D) is below '/' (0x2F).
TEST(TreeWalk, EveryEntryInByteOrderDepthFirst) {
  ScratchFolder dir;
  for (const char* file : {"t/b", "t/B", "t/a/z", "t/a-b", "t/a/deep/y"}) Make(dir, file);
  // Relative targets resolve inside t: "link" points at the file b and "folderlink" at the folder
  // a. Both must come back as links and not be entered.
  ASSERT_EQ(symlink("b", (dir / "t/link").c_str()), 0);
  ASSERT_EQ(symlink("a", (dir / "t/folderlink").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "t/fifo").c_str(), 0644), 0);
  // The root handed to the walk is itself a link to t.
  ASSERT_EQ(symlink("t", (dir / "named").c_str()), 0);
  // The folder named is followed even as a link; no link below it is.
  WalkedTree tree;
  tree.named = dir / "named";
  std::vector<WalkEntry> entries = WalkFolder(tree);
  std::vector<std::pair<WalkEntry::Kind, std::string>> found;
  found.reserve(entries.size());
  // Kind and relative name are compared as pairs, so one check covers both the order and what each
  // entry was taken for.
  for (const WalkEntry& entry : entries) found.emplace_back(entry.kind, entry.relative);
  using K = WalkEntry::Kind;
  EXPECT_EQ(found, (std::vector<std::pair<K, std::string>>{{K::file, "B"},
                                                           {K::file, "a/deep/y"},
                                                           {K::file, "a/z"},
                                                           {K::file, "a-b"},
                                                           {K::file, "b"},
                                                           {K::specialFile, "fifo"},
                                                           {K::symbolicLink, "folderlink"},
                                                           {K::symbolicLink, "link"}}));
  // Paths are built on the name given, "named", not on the t it points to.
  EXPECT_EQ(entries[1].path, dir / "named/a/deep/y");
  // A file's status comes with it: planning needs no second look.
  struct stat status {};
  ASSERT_EQ(stat((dir / "t/a/z").c_str(), &status), 0);
  // entries[2] is "a/z" by the order checked above, so a matching inode shows the status was taken
  // during the walk.
  EXPECT_EQ(entries[2].status.st_ino, status.st_ino);
}

TEST(TreeWalk, AFolderThatCannotBeListedIsReported) {
  ScratchFolder dir;
  Make(dir, "t/open/a");
  Make(dir, "t/shut/b");
  // With mode 0 the folder shut cannot be listed; the scratch folder is opened to 0755 so the
  // other user can still reach t.
  chmod((dir / "t/shut").c_str(), 0);
  chmod(dir.path.c_str(), 0755);
  // Root lists every folder: the walk is made as another user.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(2);
        WalkedTree tree;
        tree.named = dir / "t";
        std::vector<WalkEntry> entries = WalkFolder(tree);
        bool seen = entries.size() == 2 && entries[0].kind == WalkEntry::file &&
                    entries[0].relative == "open/a" && entries[1].kind == WalkEntry::unreadableFolder &&
                    entries[1].relative == "shut" && entries[1].cause.error == EACCES;
        _exit(seen ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Without write and search permission on shut, its file b could not be removed afterwards.
  chmod((dir / "t/shut").c_str(), 0755);
}

// Every reason planning has to give an input no transform, and the target it plans otherwise.
TEST(Planning, EverySkipReason) {
  ScratchFolder dir;
  for (const char* file :
       {"a.txt", "b.txt", "x/same", "y/same", "t/plain", "t/done.quillforted", "enc.quillforted", "enc"}) {
    Make(dir, file);
  }
  // An existing folder is needed wherever a batch or an output folder is named.
  mkdir((dir / "out").c_str(), 0755);
  mkdir((dir / "folder").c_str(), 0755);
  ASSERT_EQ(symlink("plain", (dir / "t/link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "t/fifo").c_str(), 0644), 0);
  struct Case {
    const char* name;
    RunOptions options;
    std::vector<std::pair<std::string, Skip>> jobs;  // input and skip, in the plan's order
  };
  // The table holds one case per skip reason. A FIFO reached by a walk is a specialFile, but named
  // directly it counts as missing. Decrypting into "." turns enc.quillforted into ./enc, which is
  // the other input. Two distinct files with one output name keep only the first, while one file
  // named twice is planned twice unless --rm is given.
  const Case cases[] = {
      {"a file beside itself", Options({"a.txt"}), {{"a.txt", Skip::none}}},
      {"a walk notes what it passes over",
       Options({"t"}, "", Mode::encrypt, true),
       {{"t/done.quillforted", Skip::alreadyEncrypted},
        {"t/fifo", Skip::specialFile},
        {"t/link", Skip::symbolicLink},
        {"t/plain", Skip::none}}},
      {"a folder without -r",
       Options({"folder", "a.txt"}, "out"),
       {{"folder", Skip::isFolder}, {"a.txt", Skip::none}}},
      {"a missing file", Options({"nothing"}), {{"nothing", Skip::missing}}},
      {"a FIFO named", Options({"t/fifo"}), {{"t/fifo", Skip::missing}}},
      {"standard input among several",
       Options({"-", "a.txt"}, "out"),
       {{"-", Skip::streamInBatch}, {"a.txt", Skip::none}}},
      {"standard input into a folder", Options({"-"}, "out"), {{"-", Skip::streamNeedsOutputName}}},
      {"decrypting a name without the suffix",
       Options({"a.txt"}, "", Mode::decrypt),
       {{"a.txt", Skip::noSuffix}}},
      {"the output named as the input", Options({"a.txt"}, "a.txt"), {{"a.txt", Skip::isItsOwnOutput}}},
      {"an output onto another input",
       Options({"enc.quillforted", "enc"}, ".", Mode::decrypt),
       {{"enc.quillforted", Skip::overwritesInput}, {"enc", Skip::isItsOwnOutput}}},
      {"two inputs onto one output",
       Options({"x/same", "y/same"}, "out"),
       {{"x/same", Skip::none}, {"y/same", Skip::sameOutput}}},
      {"the same file twice is transformed twice",
       Options({"a.txt", "./a.txt"}, "out"),
       {{"a.txt", Skip::none}, {"./a.txt", Skip::none}}},
      {"with --rm, once",
       Removing(Options({"a.txt", "./a.txt"}, "out")),
       {{"a.txt", Skip::none}, {"./a.txt", Skip::namedAgain}}},
      {"with --rm, a link named", Removing(Options({"t/link"})), {{"t/link", Skip::linkWithRemoval}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunPlan plan = PlanIn(dir.path, c.options);
    // None of these cases names an output folder that is absent, so every plan must carry jobs to
    // compare.
    ASSERT_FALSE(plan.folderUnavailable);
    std::vector<std::pair<std::string, Skip>> jobs;
    for (const Job& job : plan.jobs) jobs.emplace_back(job.input, job.skip);
    EXPECT_EQ(jobs, c.jobs);
  }
}

TEST(Planning, TargetsAndKinds) {
  ScratchFolder dir;
  Make(dir, "d/a.txt");
  Make(dir, "d/a.txt.quillforted");
  mkdir((dir / "out").c_str(), 0755);
  struct Case {
    RunOptions options;
    std::string target;
    TargetKind kind;
    bool announced;
  };
  // The suffix is added on encrypt and removed on decrypt, and a folder output puts the bare name
  // inside it. A new name like "copy" is written as given and announced. "-" is the stream, while
  // /dev/stdout is a descriptor and is announced. A decrypt batch with no output writes into ".",
  // giving "./a.txt".
  const Case cases[] = {
      {Options({"d/a.txt"}), "d/a.txt.quillforted", TargetKind::file, false},
      {Options({"d/a.txt.quillforted"}, "", Mode::decrypt), "d/a.txt", TargetKind::file, false},
      {Options({"d/a.txt"}, "out"), "out/a.txt.quillforted", TargetKind::file, false},
      {Options({"d/a.txt.quillforted"}, "out/", Mode::decrypt), "out/a.txt", TargetKind::file, false},
      {Options({"d/a.txt"}, "copy"), "copy", TargetKind::file, true},
      {Options({"d/a.txt"}, "-"), "-", TargetKind::stream, false},
      {Options({"d/a.txt"}, "/dev/stdout"), "/dev/stdout", TargetKind::descriptor, true},
      {Options({"-"}), "-", TargetKind::stream, false},
      {Options({"d/a.txt", "d/a.txt.quillforted"}, "", Mode::decrypt), "./a.txt", TargetKind::file, false},
  };
  for (const Case& c : cases) {
    RunPlan plan = PlanIn(dir.path, c.options);
    ASSERT_FALSE(plan.jobs.empty());
    // Only the last job is checked, which in the two-input case is the one that decrypts into ".".
    const Job& job = plan.jobs.back();
    SCOPED_TRACE(job.input + " -o " + c.options.output);
    EXPECT_EQ(job.target, c.target);
    EXPECT_EQ(job.targetKind, c.kind);
    EXPECT_EQ(job.announceTarget, c.announced);
  }
  // A batch writes into a folder; a missing one ends the run before any job.
  RunPlan unavailable = PlanIn(dir.path, Options({"d/a.txt", "d/a.txt.quillforted"}, "nowhere"));
  EXPECT_TRUE(unavailable.folderUnavailable);
  // The cause keeps the system error from the failed look at the folder.
  EXPECT_EQ(unavailable.folderCause.error, ENOENT);
  EXPECT_TRUE(unavailable.jobs.empty());
}

// Names a folder that ignores case takes as one: equal when folded, and hashed alike,
// whether or not they are ASCII, so a set of a folder's names finds either.
TEST(CaseFolding, EqualNamesHashAlike) {
  // Each pair must compare equal and hash alike. Names longer than eight bytes are tried beside
  // short ones, and multi-byte UTF-8 beside ASCII.
  const std::pair<std::string, std::string> same[] = {
      {"Photo.JPG", "photo.jpg"},
      {"A-long-name-over-eight-bytes.TXT", "a-long-name-over-eight-bytes.txt"},
      {"\xE2\x84\xAA", "k"},  // the Kelvin sign folds to ASCII
      {std::string("\xE2\x84\xAA") + "elvin-is-longer-than-8", "kelvin-is-longer-than-8"},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // É and é
  };
  for (const auto& [a, b] : same) {
    SCOPED_TRACE(a + " / " + b);
    EXPECT_TRUE(FoldedEqual(a, b));
    EXPECT_EQ(FoldedHash(a), FoldedHash(b));
  }
  EXPECT_FALSE(FoldedEqual("photo1.jpg", "photo2.jpg"));
  // Folding only joins case forms: é and e stay distinct.
  EXPECT_FALSE(FoldedEqual("\xC3\xA9", "e"));
}

}  // namespace
