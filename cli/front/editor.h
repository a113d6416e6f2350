// The user's editor, run on a file, and the private file it edits.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <optional>
#include <string>

namespace tesmar::cli {

// The system calls of running an editor, in one table, so that tests can
// make any of them fail.
struct EditorCalls {
  pid_t (*fork)();
  int (*execv)(const char* path, char* const arguments[]);
  pid_t (*waitpid)(pid_t child, int* status, int options);
  int (*open)(const char* path, int flags, mode_t mode);
  int (*sigaction)(int signal, const struct sigaction* action, struct sigaction* old);
  char* (*mkdtemp)(char* pattern);

  static const EditorCalls& System();
};

// The command that runs the editor: $VISUAL, else $EDITOR, else vi; an
// empty variable counts as unset.
std::string EditorCommand();

// How the editor ended.
struct EditorEnd {
  enum class Kind { Done, Failed, Killed, NotStarted };
  Kind kind = Kind::Done;
  int code = 0;  // the exit status, the signal, or the errno of starting it
};

// Runs command on path as `sh -c 'COMMAND "$1"' sh PATH` does: the path is
// an argument of the shell, never part of the command. Where standard
// input is not a terminal and /dev/tty opens, that is the editor's input
// and output; with no terminal, the streams are the editor's as they are.
// tesmar ignores SIGINT and SIGQUIT until the editor ends.
EditorEnd RunEditor(const std::string& command, const std::string& path,
                    const EditorCalls& calls = EditorCalls::System());

// A new folder of its own (mode 0700, in $TMPDIR or /tmp) holding a new
// file (mode 0600) with text; nullopt, with errno, where either cannot be
// made.
struct EditFile {
  std::string folder;
  std::string path;
};
std::optional<EditFile> MakeEditFile(const std::string& text, const EditorCalls& calls = EditorCalls::System());

// The file and its folder, removed.
void RemoveEditFile(const EditFile& file);

// The whole of the file at path, read by its path (an editor may have
// replaced the file); nullopt, with errno, where it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace tesmar::cli
