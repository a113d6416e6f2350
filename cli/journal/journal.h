// The run journal on disk: one file per run in the state folder, written
// and made durable before the first rename, so that every run can be
// reversed, even after SIGKILL or power loss. What its parts share: the
// error, and the listing of a folder. Every system call of the journal goes
// through PosixCalls, so that tests can make any of them fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesmar/posix_calls.h"

namespace tesmar::cli {

struct JournalError {
  // A whole sentence without the program's name, e.g. "cannot write the
  // journal '/home/a/.local/state/tesmar/x.partial': No space left on device".
  std::string message;
  int error = 0;      // the errno value, 0 where none
  bool busy = false;  // another run holds the folder
  // The state folder could be changed by another user; the message says
  // the way out.
  bool untrusted = false;
};

// The sentence with %1 the path as shown and %2 strerror(error), with error
// kept.
JournalError ErrorOf(std::string_view sentence, std::string_view path, int error);

// Every name in the open folder but "." and "..", through its own
// descriptor; nullopt, with error set, when the listing fails or stops
// part-way.
std::optional<std::vector<std::string>> ListFolder(const PosixCalls& calls, int folderFd, int& error);

// The names in folder that end in suffix, without it.
std::optional<std::vector<std::string>> NamesEndingIn(const PosixCalls& calls, int folderFd,
                                                      std::string_view suffix, int& error);

}  // namespace tesmar::cli
