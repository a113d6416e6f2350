// The tesmar program as a process under a careless or hostile caller: a
// reader that goes away, a full output, a signal, a folder mounted over or
// deeper than PATH_MAX, an unsearchable parent, and an entry that only bears
// the program's name.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>

#include "process.h"
#include "temp_directory.h"

namespace {

using tesmar::testing::ProcessResult;
using tesmar::testing::RunProcess;
using tesmar::testing::TempDirectory;
using Snapshot = std::map<std::string, std::string>;

const std::string kTesmar = TESMAR_PROGRAM;
constexpr int kEntries = 20000;

void FillFolder(const TempDirectory& folder) {
  for (int i = 0; i < kEntries; ++i) folder.WriteFile("f" + std::to_string(i) + ".txt", std::to_string(i));
}

// Every file is there, under its old or its new name, with its contents;
// returns how many carry the new name.
std::size_t CheckEveryFileKept(const TempDirectory& folder) {
  const Snapshot after = folder.Snapshot();
  EXPECT_EQ(after.size(), static_cast<std::size_t>(kEntries));
  std::size_t renamed = 0;
  for (int i = 0; i < kEntries; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    const auto old = after.find(name);
    const auto renamedTo = after.find("x_" + name);
    EXPECT_NE(old == after.end(), renamedTo == after.end()) << name;
    const auto& kept = old != after.end() ? old : renamedTo;
    if (kept != after.end()) {
      EXPECT_EQ(kept->second, std::to_string(i));
    }
    if (renamedTo != after.end()) ++renamed;
  }
  return renamed;
}

// The count on the last stderr line: "... N of M renames were made".
std::size_t ReportedCount(const std::string& err, const std::string& expectedStart) {
  const std::regex line(expectedStart + "; ([0-9]+) of 20000 renames were made\n$");
  std::smatch match;
  if (!std::regex_search(err, match, line)) {
    ADD_FAILURE() << "unexpected stderr: " << err;
    return static_cast<std::size_t>(-1);
  }
  return std::stoul(match[1]);
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of its stdout, or -1
  int err = -1;  // read end of its stderr
};

// Starts tesmar in folder; stdoutFile >= 0 becomes its stdout, else a pipe.
Child Start(const TempDirectory& folder, const std::vector<std::string>& arguments, int stdoutFile = -1) {
  int outPipe[2] = {-1, -1};
  int errPipe[2];
  if (stdoutFile < 0) {
    EXPECT_EQ(::pipe(outPipe), 0);
  }
  EXPECT_EQ(::pipe(errPipe), 0);
  Child child;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::dup2(stdoutFile >= 0 ? stdoutFile : outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    // Only the parent may hold the read ends: a reader that goes away must
    // leave the pipe without one.
    if (stdoutFile < 0) ::close(outPipe[0]);
    ::close(errPipe[0]);
    if (::chdir(folder.path().c_str()) != 0) ::_exit(126);
    std::vector<char*> argv{const_cast<char*>(kTesmar.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(kTesmar.c_str(), argv.data());
    ::_exit(127);
  }
  if (stdoutFile < 0) {
    ::close(outPipe[1]);
    child.out = outPipe[0];
  }
  ::close(errPipe[1]);
  child.err = errPipe[0];
  return child;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[65536];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// A run whose output fails part-way: exit 1, every file kept, and the count
// on stderr equal to the renames on disk.
void ExpectStoppedByTheOutput(const TempDirectory& folder, const Child& child, const std::string& reason) {
  const std::string err = ReadAll(child.err);
  EXPECT_EQ(Wait(child.pid), 1);
  const std::size_t reported = ReportedCount(err, "tesmar: cannot write the output: " + reason);
  EXPECT_EQ(reported, CheckEveryFileKept(folder));
  EXPECT_LT(reported, static_cast<std::size_t>(kEntries));
}

TEST(TesmarHostileProcess, AReaderThatGoesAwayStopsTheRunWithTheCount) {
  TempDirectory folder;
  FillFolder(folder);
  Child child = Start(folder, {"--prefix", "x_"});
  // Like `tesmar | head -1`: one line read, then the pipe is closed.
  char byte;
  while (::read(child.out, &byte, 1) == 1 && byte != '\n') {
  }
  ::close(child.out);
  ExpectStoppedByTheOutput(folder, child, "Broken pipe");
}

TEST(TesmarHostileProcess, AFullOutputStopsTheRunWithTheCount) {
  TempDirectory folder;
  FillFolder(folder);
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full here";
  Child child = Start(folder, {"--prefix", "x_"}, full);
  ::close(full);
  ExpectStoppedByTheOutput(folder, child, "No space left on device");
}

TEST(TesmarHostileProcess, SigtermStopsBetweenRenamesAndEveryLineIsWritten) {
  TempDirectory folder;
  FillFolder(folder);
  Child child = Start(folder, {"--prefix", "x_"});
  // The signal comes once the first lines are out: renames are under way.
  std::string out;
  char buffer[65536];
  const ssize_t first = ::read(child.out, buffer, sizeof buffer);
  ASSERT_GT(first, 0);
  out.append(buffer, static_cast<std::size_t>(first));
  ::kill(child.pid, SIGTERM);
  out += ReadAll(child.out);
  const std::string err = ReadAll(child.err);
  EXPECT_EQ(Wait(child.pid), 143);
  const std::size_t reported = ReportedCount(err, "tesmar: stopped by SIGTERM");
  const std::size_t onDisk = CheckEveryFileKept(folder);
  EXPECT_EQ(reported, onDisk);
  EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')), onDisk);
  EXPECT_EQ(out.back(), '\n');
}

// The folder is mounted over after the shell entered it: tesmar works in
// the folder it was started in, not in whatever its path names now.
TEST(TesmarHostileProcess, AFolderMountedOverAfterCdIsStillTheOneRenamed) {
  // The premise: a mount namespace of its own whose mounts stay in it, as
  // a chroot or a container may not allow.
  TempDirectory scratch;
  const ProcessResult premise =
      RunProcess("/usr/bin/unshare",
                 {"--mount", "--propagation", "private", "/bin/sh", "-c", "mount -t tmpfs tmpfs \"$PWD\""},
                 scratch.path().string());
  if (premise.exitStatus != 0) {
    GTEST_SKIP() << "cannot mount over a folder in a private mount namespace here: " << premise.err;
  }
  TempDirectory folder;
  std::filesystem::create_directory(folder.path() / "work");
  folder.WriteFile("work/a.txt", "under");
  const ProcessResult result = RunProcess(
      "/usr/bin/unshare",
      {"--mount", "--propagation", "private", "/bin/sh", "-c",
       "cd work && mount -t tmpfs tmpfs \"$PWD\" || exit 99; echo over > \"$PWD/b.txt\"; \"$0\" --prefix x_; "
       "s=$?; ls \"$PWD\"; exit $s",
       kTesmar},
      folder.path().string());
  if (result.exitStatus == 99) GTEST_SKIP() << "cannot mount over the folder here: " << result.err;
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // The mounted tmpfs still holds its b.txt untouched ...
  EXPECT_EQ(result.out, "renamed  a.txt -> x_a.txt\nb.txt\n");
  // ... and the folder underneath got the rename.
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "work" / "x_a.txt"));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "work" / "a.txt"));
}

// A chain of folders whose path is longer than PATH_MAX.
struct DeepFolder {
  std::vector<std::string> steps;  // each a relative path shorter than PATH_MAX
  std::string relative;            // the whole relative path
};

DeepFolder MakeDeepFolder(const TempDirectory& folder) {
  DeepFolder deep;
  const std::string component(200, 'd');
  int fd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
  for (int level = 0; level < 25; ++level) {
    EXPECT_EQ(::mkdirat(fd, component.c_str(), 0755), 0);
    const int inner = ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = inner;
    if (level % 10 == 0) deep.steps.emplace_back();
    deep.steps.back() += (deep.steps.back().empty() ? "" : "/") + component;
    deep.relative += (deep.relative.empty() ? "" : "/") + component;
  }
  const int file = ::openat(fd, "a.txt", O_WRONLY | O_CREAT, 0644);
  EXPECT_EQ(::write(file, "deep", 4), 4);
  ::close(file);
  ::close(fd);
  EXPECT_GT(deep.relative.size(), static_cast<std::size_t>(PATH_MAX));
  return deep;
}

// Removes the chain, which no path can name whole.
void RemoveDeepFolder(const TempDirectory& folder, const DeepFolder& deep) {
  std::vector<int> fds{::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY)};
  const std::string component(200, 'd');
  for (std::size_t level = 0; level < 25; ++level) {
    fds.push_back(::openat(fds.back(), component.c_str(), O_RDONLY | O_DIRECTORY));
  }
  DIR* listing = ::fdopendir(::dup(fds.back()));
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) names.push_back(entry->d_name);
  ::closedir(listing);
  for (const std::string& name : names) {
    if (name != "." && name != "..") ::unlinkat(fds.back(), name.c_str(), 0);
  }
  for (std::size_t level = fds.size() - 1; level > 0; --level) {
    ::close(fds[level]);
    ::unlinkat(fds[level - 1], component.c_str(), AT_REMOVEDIR);
  }
  ::close(fds[0]);
  (void)deep;
}

// Names of the deepest folder, read through descriptors.
std::vector<std::string> DeepNames(const TempDirectory& folder, const DeepFolder& deep) {
  int fd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
  for (const std::string& step : deep.steps) {
    const int inner = ::openat(fd, step.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = inner;
  }
  std::vector<std::string> names;
  DIR* listing = ::fdopendir(fd);
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  }
  ::closedir(listing);
  return names;
}

TEST(TesmarHostileProcess, AFolderDeeperThanPathMaxIsListedAndRenamed) {
  TempDirectory folder;
  const DeepFolder deep = MakeDeepFolder(folder);
  // Entered by the shell step by step, then as -C with the whole path.
  std::string script;
  for (const std::string& step : deep.steps) script += "cd -P " + step + " && ";
  const ProcessResult entered =
      RunProcess("/bin/sh", {"-c", script + "exec \"$0\" --prefix x_", kTesmar}, folder.path().string());
  EXPECT_EQ(entered.exitStatus, 0) << entered.err;
  EXPECT_EQ(entered.out, "renamed  a.txt -> x_a.txt\n");
  EXPECT_EQ(DeepNames(folder, deep), std::vector<std::string>{"x_a.txt"});

  const ProcessResult given = RunProcess(kTesmar, {"-C", deep.relative, "--prefix", "y_"}, folder.path().string());
  EXPECT_EQ(given.exitStatus, 0) << given.err;
  EXPECT_EQ(given.out, "renamed  x_a.txt -> y_x_a.txt\n");
  EXPECT_EQ(DeepNames(folder, deep), std::vector<std::string>{"y_x_a.txt"});
  RemoveDeepFolder(folder, deep);
}

// A user without search permission on the parent folder can still work in
// the folder they are in.
TEST(TesmarHostileProcess, AnUnsearchableParentDoesNotStopAnUnprivilegedRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv here";
  TempDirectory folder;
  // The program, where the other user may run it.
  std::filesystem::copy_file(kTesmar, folder.path() / "tesmar-copy");
  const std::filesystem::path parent = folder.path() / "parent";
  std::filesystem::create_directories(parent / "child");
  folder.WriteFile("parent/child/a.txt", "A");
  for (const auto& path : {parent, parent / "child", parent / "child" / "a.txt"}) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  // The other user's journal goes to a state folder of its own.
  std::filesystem::create_directory(folder.path() / "state");
  ASSERT_EQ(::chown((folder.path() / "state").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  const ProcessResult result = RunProcess(
      "/usr/bin/setpriv",
      {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
       "cd parent/child && chmod 0 .. && XDG_STATE_HOME=\"$1\" \"$0\" --prefix x_; s=$?; chmod 755 ..; exit $s",
       (folder.path() / "tesmar-copy").string(), (folder.path() / "state").string()},
      folder.path().string());
  if (result.exitStatus == 126 && result.out.empty()) GTEST_SKIP() << "programs cannot run from " << folder.path();
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "renamed  a.txt -> x_a.txt\n");
  ::chmod(parent.c_str(), 0755);
  EXPECT_TRUE(std::filesystem::exists(parent / "child" / "x_a.txt"));
}

TEST(TesmarHostileProcess, TheOwnFileIsKnownByIdentityNotByName) {
  TempDirectory folder;
  // The program under a name that the rules would change.
  const std::string ownName = "tool.bin";
  const std::filesystem::path program = folder.path() / ownName;
  std::filesystem::copy_file(kTesmar, program);
  // An entry of another folder that only bears the program's name is renamed ...
  std::filesystem::create_directory(folder.path() / "work");
  folder.WriteFile("work/" + ownName, "not the program");
  ProcessResult result = RunProcess(program.string(), {"-C", "work", "--prefix", "x_"}, folder.path().string());
  if (result.exitStatus == 127 && result.out.empty()) GTEST_SKIP() << "programs cannot run from " << folder.path();
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "renamed  " + ownName + " -> x_" + ownName + "\n");
  // ... the program's own file is not, nor is a hard link of it.
  std::filesystem::create_hard_link(program, folder.path() / "work" / ownName);
  result = RunProcess(program.string(), {"-C", "work", "--prefix", "y_"}, folder.path().string());
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "renamed  x_" + ownName + " -> y_x_" + ownName + "\n");
  result = RunProcess(program.string(), {"--ext", "bin", "--prefix", "z_"}, folder.path().string());
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "Nothing to rename.\n");
  EXPECT_TRUE(std::filesystem::exists(program));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "work" / ownName));
}

TEST(TesmarHostileProcess, NamesCannotForgeLinesOrReachTheTerminal) {
  TempDirectory folder;
  folder.WriteFile("a\nb\x1B[2J.txt", "forged");
  for (const std::string marker : {"would rename  ", "renamed  "}) {
    std::vector<std::string> arguments = {"--prefix", "x"};
    if (marker == "would rename  ") arguments.push_back("-n");
    const ProcessResult result = RunProcess(kTesmar, arguments, folder.path().string());
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, marker + "a\\x0Ab\\x1B[2J.txt -> xa\\x0Ab\\x1B[2J.txt\n");
  }
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"xa\nb\x1B[2J.txt", "forged"}}));
}

}  // namespace
