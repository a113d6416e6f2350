// Runs a program as a child process and collects what it printed.
#pragma once

#include <string>
#include <vector>

namespace tesmar::testing {

struct ProcessResult {
  int exitStatus = -1;  // -1: did not exit normally
  std::string out;
  std::string err;
};

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& workingDirectory);

}  // namespace tesmar::testing
