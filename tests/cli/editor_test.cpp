// The editor of --edit, run in this process: the signals that belong to
// it, the file it is given, and the calls that can fail.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "editor.h"
#include "temp_directory.h"

namespace tesmar::cli {
namespace {

using tesmar::testing::TempDirectory;

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// SIGINT and SIGQUIT as this process has them while the editor runs.
struct sigaction interruptWhileWaiting {};
struct sigaction quitWhileWaiting {};
pid_t WaitLookingAtSignals(pid_t child, int* status, int options) {
  ::sigaction(SIGINT, nullptr, &interruptWhileWaiting);
  ::sigaction(SIGQUIT, nullptr, &quitWhileWaiting);
  return EditorCalls::System().waitpid(child, status, options);
}

pid_t NoFork() {
  errno = EAGAIN;
  return -1;
}

char* NoTemporaryFolder(char*) {
  errno = ENOSPC;
  return nullptr;
}

TEST(Editor, TheSignalsOfTheKeyboardAreTheEditorsWhileItRuns) {
  TempDirectory folder;
  const std::string file = (folder.path() / "it's a \"file\" $x").string();
  std::ofstream(file) << "text\n";
  struct sigaction handled {};
  handled.sa_handler = [](int) {};
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGINT, &handled, &before), 0);
  EditorCalls calls = EditorCalls::System();
  calls.waitpid = &WaitLookingAtSignals;
  // The editor writes what it was given as its path, and the signals it
  // ignores (none: they are back at their defaults in it).
  const std::string seen = (folder.path() / "seen").string();
  const std::string command = "printf '%s\\n' \"$1\" >'" + seen + "'; grep SigIgn /proc/self/status >>'" + seen + "'; :";
  const EditorEnd end = RunEditor(command, file, calls);
  struct sigaction after {};
  ::sigaction(SIGINT, &before, &after);
  EXPECT_EQ(end.kind, EditorEnd::Kind::Done);
  EXPECT_EQ(interruptWhileWaiting.sa_handler, SIG_IGN);
  EXPECT_EQ(quitWhileWaiting.sa_handler, SIG_IGN);
  EXPECT_EQ(after.sa_handler, handled.sa_handler);
  const std::string said = ReadAll(seen);
  EXPECT_TRUE(said.starts_with(file + "\n")) << said;
  // Bits 2 and 3 of the mask: SIGINT and SIGQUIT.
  const std::string mask = said.substr(said.find(':') + 1);
  EXPECT_EQ(std::strtoull(mask.c_str(), nullptr, 16) & 0x6, 0u) << said;
}

TEST(Editor, HowTheEditorEndedIsTold) {
  EXPECT_EQ(RunEditor("exit 4; :", "/nonexistent").kind, EditorEnd::Kind::Failed);
  EXPECT_EQ(RunEditor("exit 4; :", "/nonexistent").code, 4);
  const EditorEnd killed = RunEditor("exec kill -TERM $$; :", "/nonexistent");
  EXPECT_EQ(killed.kind, EditorEnd::Kind::Killed);
  EXPECT_EQ(killed.code, SIGTERM);
  EditorCalls calls = EditorCalls::System();
  calls.fork = &NoFork;
  const EditorEnd notStarted = RunEditor("true", "/nonexistent", calls);
  EXPECT_EQ(notStarted.kind, EditorEnd::Kind::NotStarted);
  EXPECT_EQ(notStarted.code, EAGAIN);
}

TEST(Editor, TheFileIsPrivateInAFolderOfItsOwn) {
  TempDirectory tmp;
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  const std::optional<EditFile> file = MakeEditFile("1\ta\n");
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(file);
  struct stat status {};
  ASSERT_EQ(::stat(file->folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(file->path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(std::filesystem::path(file->folder).parent_path(), tmp.path());
  EXPECT_EQ(ReadWholeFile(file->path), "1\ta\n");
  RemoveEditFile(*file);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

  EditorCalls calls = EditorCalls::System();
  calls.mkdtemp = &NoTemporaryFolder;
  errno = 0;
  EXPECT_FALSE(MakeEditFile("1\ta\n", calls));
  EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
}  // namespace tesmar::cli
