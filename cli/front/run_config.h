// What a run of the rules is made of, resolved from the parsed command line:
// the run sees this alone.
#pragma once

#include <memory>
#include <string>

#include "command_line.h"
#include "power_rename.h"
#include "settle_conflicts.h"
#include "tesmar/name_rules.h"

namespace tesmar::cli {

struct RunConfig {
  // The rules, and the command line's own steps where it asks for them.
  // options.leaveHidden is for a run over every entry of a folder: an
  // entry named on the command line is taken even when it is hidden.
  RenameOptions options;
  std::unique_ptr<NameSteps> steps;  // what options.steps points to; null: none
  bool dryRun = false;
  bool verbose = false;
  bool quiet = false;
  bool json = false;
  OnConflict onConflict = OnConflict::Refuse;
  // Entries whose files lack a value of a placeholder keep their names
  // instead of refusing the plan.
  bool keepMissing = false;
  PowerRename* power = nullptr;  // what steps holds, where they are the command line's
};

// The config of line, its patterns compiled. On failure returns false and
// sets error to a text for after "tesmar: ".
bool MakeRunConfig(const CommandLine& line, RunConfig& config, std::string& error);

}  // namespace tesmar::cli
