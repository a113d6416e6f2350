#include "run_config.h"

#include "power_rename.h"

namespace tesmar::cli {

bool MakeRunConfig(const CommandLine& line, RunConfig& config, std::string& error) {
  NameRules& rules = config.options;
  rules = line.options;
  PowerOptions power;
  power.regex = line.regex;
  power.numbering = line.numbering;
  power.unicodeCase = line.unicodeCase;
  config.steps = PowerRename::Make(line.options, power, error);
  if (!error.empty()) return false;
  config.options.steps = config.steps.get();
  config.dryRun = line.dryRun;
  config.verbose = line.verbose;
  config.quiet = line.quiet;
  config.json = line.json;
  config.onConflict = line.onConflict;
  return true;
}

}  // namespace tesmar::cli
