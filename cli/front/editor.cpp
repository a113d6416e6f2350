/*
 * Runs the user's editor on a private file and reads the result back. Each system call that tests
 * may make fail goes through an EditorCalls table, whose System() entries forward to the real
 * calls. RunEditor makes tesmar ignore SIGINT and SIGQUIT, forks, and in the child StartEditor
 * restores default handling, attaches the terminal where standard input is not one, and runs the
 * command through /bin/sh; the parent waits, turns the child's status into an EditorEnd and
 * restores the old handlers. MakeEditFile writes the text before the editor runs, ReadWholeFile
 * reads it afterwards, and RemoveEditFile deletes file and folder.
 */
#include "editor.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace tesmar::cli {
namespace {

// Each forwarder only passes its arguments to the POSIX call of the same name.
pid_t SystemFork() { return ::fork(); }
int SystemExecv(const char* path, char* const arguments[]) { return ::execv(path, arguments); }
pid_t SystemWaitpid(pid_t child, int* status, int options) { return ::waitpid(child, status, options); }
int SystemOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int SystemSigaction(int signal, const struct sigaction* action, struct sigaction* old) {
  return ::sigaction(signal, action, old);
}
char* SystemMkdtemp(char* pattern) { return ::mkdtemp(pattern); }

// A variable's value; empty counts as unset.
const char* Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// In the child, before the editor replaces it: the terminal as its
// streams where the input is not one, and the signals at their defaults.
[[noreturn]] void StartEditor(const std::string& command, const std::string& path, const EditorCalls& calls,
                              const struct sigaction& byDefault) {
  calls.sigaction(SIGINT, &byDefault, nullptr);
  calls.sigaction(SIGQUIT, &byDefault, nullptr);
  if (::isatty(STDIN_FILENO) == 0) {
    const int terminal = calls.open("/dev/tty", O_RDWR | O_NOCTTY, 0);
    if (terminal >= 0) {
      ::dup2(terminal, STDIN_FILENO);
      ::dup2(terminal, STDOUT_FILENO);
      // Closed only where open gave a descriptor above the three standard ones; closing 0 or 1
      // would drop a stream just set up.
      if (terminal > STDERR_FILENO) ::close(terminal);
    }
  }
  // The shell splits the command, so "code -w" works as a command, while the path arrives as $1:
  // for command vim, the child runs sh -c 'vim "$1"' sh PATH, where the second "sh" becomes $0.
  std::string script = command + " \"$1\"";
  std::string shell = "sh";
  std::string dashC = "-c";
  std::string argument = path;
  char* const arguments[] = {shell.data(), dashC.data(), script.data(), shell.data(), argument.data(), nullptr};
  // execv returns only on failure; _exit with 127 skips the parent's exit handlers and buffers,
  // and the parent then sees Failed with code 127.
  calls.execv("/bin/sh", arguments);
  ::_exit(127);
}

}  // namespace

const EditorCalls& EditorCalls::System() {
  // Built once, on first use, and shared by every caller.
  static const EditorCalls calls{&SystemFork, &SystemExecv, &SystemWaitpid, &SystemOpen, &SystemSigaction,
                                 &SystemMkdtemp};
  return calls;
}

std::string EditorCommand() {
  if (const char* visual = Variable("VISUAL")) return visual;
  if (const char* editor = Variable("EDITOR")) return editor;
  return "vi";
}

EditorEnd RunEditor(const std::string& command, const std::string& path, const EditorCalls& calls) {
  // The editor's keys: ^C and ^\ are its own while it runs.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction oldInterrupt {};
  struct sigaction oldQuit {};
  calls.sigaction(SIGINT, &ignore, &oldInterrupt);
  calls.sigaction(SIGQUIT, &ignore, &oldQuit);
  // In the child the signals go back to their defaults, so that the editor
  // does not start with them ignored.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  EditorEnd end;
  // The handlers are set to ignore before fork, so no moment exists where ^C would stop tesmar
  // while the editor runs.
  const pid_t child = calls.fork();
  if (child == 0) StartEditor(command, path, calls, byDefault);
  if (child < 0) {
    end = EditorEnd{EditorEnd::Kind::NotStarted, errno};
  } else {
    int status = 0;
    pid_t waited = 0;
    // Retries only when a signal interrupts the wait; any other failure leaves waited negative
    // with its errno.
    while ((waited = calls.waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited < 0) {
      end = EditorEnd{EditorEnd::Kind::NotStarted, errno};
    } else if (WIFSIGNALED(status)) {
      end = EditorEnd{EditorEnd::Kind::Killed, WTERMSIG(status)};
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      // An exit status of 0 leaves end as its default, Done; with options 0 waitpid reports only a
      // child that has ended.
      end = EditorEnd{EditorEnd::Kind::Failed, WEXITSTATUS(status)};
    }
  }
  // Restored on every path, including a failed fork or wait.
  calls.sigaction(SIGINT, &oldInterrupt, nullptr);
  calls.sigaction(SIGQUIT, &oldQuit, nullptr);
  return end;
}

std::optional<EditFile> MakeEditFile(const std::string& text, const EditorCalls& calls) {
  const char* base = Variable("TMPDIR");
  // With TMPDIR unset the pattern is "/tmp/tesmar-edit-XXXXXX"; mkdtemp replaces the X's in place,
  // so pattern then holds the folder's name.
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tesmar-edit-XXXXXX";
  if (calls.mkdtemp(pattern.data()) == nullptr) return std::nullopt;  // made with mode 0700
  EditFile file{pattern, pattern + "/names.txt"};
  // O_EXCL fails where the file already exists, and O_CLOEXEC keeps this descriptor out of the
  // editor's process.
  const int fd = calls.open(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool written = fd >= 0;
  // Loops over partial writes; a write that returns 0 counts as failure so the loop cannot spin,
  // and empty text leaves an empty file.
  for (std::size_t done = 0; written && done < text.size();) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    written = wrote > 0;
    if (written) done += static_cast<std::size_t>(wrote);
  }
  // An error from close also counts as failure to write.
  if (fd >= 0 && ::close(fd) != 0) written = false;
  if (!written) {
    // errno is saved around the removal, whose unlink and rmdir may change it, because the caller
    // reads the reason from errno.
    const int error = errno;
    RemoveEditFile(file);
    errno = error;
    return std::nullopt;
  }
  return file;
}

// The file goes first because rmdir removes only an empty folder; failures of either are ignored.
void RemoveEditFile(const EditFile& file) {
  ::unlink(file.path.c_str());
  ::rmdir(file.folder.c_str());
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  // Opened again by path, so a file an editor saved by replacing it is read as the editor left it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return std::nullopt;
    }
    // A read of 0 bytes is the end of the file.
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

}  // namespace tesmar::cli
