// The command line's own steps of the new-name rules: --regex, --number and
// --unicode-case, put into the engine through RenameOptions::steps.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "numbering.h"
#include "pattern_rewrite.h"
#include "tesmar/checked_plan.h"
#include "tesmar/name_rules.h"

namespace tesmar::cli {

// The machine-readable code of a name that a pattern gave up on.
inline constexpr std::string_view kMatchLimitCode = "match-limit";

struct PowerOptions {
  bool regex = false;                         // --regex
  std::optional<NumberingOptions> numbering;  // --number (and --sort, --reverse)
  bool unicodeCase = false;                   // --unicode-case
};

class PowerRename final : public NameSteps {
 public:
  // Checks and compiles what options and power ask for; null when power asks
  // for nothing, so that the rules' own steps stay. On failure returns null
  // and sets error to a text for after "tesmar: ". The texts of options are
  // copied: options need not outlive the steps.
  static std::unique_ptr<PowerRename> Make(const RenameOptions& options, const PowerOptions& power,
                                           std::string& error);

  // The numbers of the folder about to be planned (NumberEntries over its
  // listing). With numbering, an entry without a number keeps its name.
  void UseNumbers(EntryNumbers numbers) { numbers_ = std::move(numbers); }
  bool Numbers() const { return numbering_; }

  // The names that a pattern gave up on since the last call, in the order
  // they were met; each has kept its name.
  std::vector<Text> TakeLimitHits() { return std::exchange(limitHits_, {}); }

  // Empty, or why PCRE2 refused the replacement at a match (an error for
  // after "tesmar: "); the names it refused have kept their names, and the
  // run must rename nothing.
  const std::string& Refusal() const { return refusal_; }

  bool AppendReplaced(Text& out, TextView text, TextView name) override;
  void AppendAdded(Text& out, TextView added, TextView name) override;
  void ChangeCase(Text& text, bool upper) override;

 private:
  PowerRename() = default;
  // The replacement as it stands for entry name; nullopt when the entry
  // has no number.
  const Text* ReplacementFor(TextView name);

  Text find_;
  Text replacement_;
  std::unique_ptr<PatternRewriter> pattern_;  // null: the plain find
  bool regex_ = false;
  bool numbering_ = false;
  bool unicodeCase_ = false;
  EntryNumbers numbers_;
  // The replacement of the last entry asked about, with its number in.
  Text replacedFor_;
  Text numberedReplacement_;
  std::vector<Text> limitHits_;
  std::string refusal_;
};

// Adds a MatchLimit conflict (no new name) for each name, after the plan's
// own conflicts; a plan with a conflict has no order and renames nothing.
void AddMatchLimitConflicts(CheckedPlan& checked, std::vector<Text> names);

}  // namespace tesmar::cli
