/*
 * Builds the RunConfig a run uses from the parsed command line: it copies the line's rename
 * options and output switches, and compiles the line's own steps through PowerRename::Make into
 * the config.
 */
#include "run_config.h"

#include "power_rename.h"

namespace tesmar::cli {

bool MakeRunConfig(const CommandLine& line, RunConfig& config, std::string& error) {
  NameRules& rules = config.options;
  rules = line.options;
  rules.ruleSet = line.dialogRules ? NameRuleSet::Dialog : NameRuleSet::CommandLine;
  // Only a whole folder's run leaves them (see PlanByRules).
  rules.leaveHidden = !line.dialogRules && !line.hidden;
  PowerOptions power;
  power.regex = line.regex;
  power.numbering = line.numbering;
  power.unicodeCase = line.unicodeCase;
  power.translit = line.translit;
  std::unique_ptr<PowerRename> steps = PowerRename::Make(line.options, power, error);
  if (!error.empty()) return false;
  // A null result with an empty error means the line asks for no steps, so the rules take their
  // texts literally. Config.power and options.steps both point into the object config.steps owns,
  // and stay valid only while config keeps it.
  if (!steps) UseLiteralTexts(rules);
  config.power = steps.get();
  config.steps = std::move(steps);
  config.options.steps = config.steps.get();
  config.dryRun = line.dryRun;
  config.verbose = line.verbose;
  config.quiet = line.quiet;
  config.json = line.json;
  config.onConflict = line.onConflict;
  config.keepMissing = line.keepMissing;
  return true;
}

}  // namespace tesmar::cli
