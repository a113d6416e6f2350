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

// environment: "NAME=VALUE" settings that the child has on top of the
// test's own environment.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& workingDirectory, const std::vector<std::string>& environment = {});

}  // namespace tesmar::testing
