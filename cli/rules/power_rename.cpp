#include "power_rename.h"

#include "unicode_case.h"

namespace tesmar::cli {

std::unique_ptr<PowerRename> PowerRename::Make(const NameRules& options, const PowerOptions& power,
                                               std::string& error) {
  error.clear();
  if (!power.regex && !power.numbering && !power.unicodeCase) return nullptr;
  std::unique_ptr<PowerRename> steps(new PowerRename());
  steps->find_ = options.findText;
  steps->replacement_ = options.replacementText;
  steps->regex_ = power.regex;
  steps->numbering_ = power.numbering;
  steps->unicodeCase_ = power.unicodeCase;
  if (steps->numbering_) {
    for (const auto& [text, option] : {std::pair{&options.prefix, "--prefix"}, std::pair{&options.suffix, "--suffix"}}) {
      error = CheckNumberedText(*text, option, false);
      if (!error.empty()) return nullptr;
    }
    error = CheckNumberedText(options.replacementText, "--replace", power.regex);
    if (!error.empty()) return nullptr;
  }
  // An empty pattern replaces nothing, as an empty find text does.
  if (power.regex && !options.findText.empty()) {
    steps->pattern_ = PatternRewriter::Make(options.findText, options.replacementText, error);
    if (!steps->pattern_) return nullptr;
  }
  return steps;
}

std::optional<StepsRefusal> PowerRename::StartFolder(const FolderToPlan& folder) {
  if (!numbering_) return std::nullopt;
  NumberingResult numbered = NumberEntries(folder.entries, folder.options, folder.ownFile, *numbering_, folder.facts);
  StepsRefusal refusal;
  if (numbered.unreadable) {
    refusal.kind = StepsRefusal::Kind::UnreadableEntry;
    refusal.entry = std::move(*numbered.unreadable);
    refusal.error = numbered.unreadableError;
    return refusal;
  }
  if (!numbered.error.empty()) {
    refusal.code = "numbering";
    refusal.message = std::move(numbered.error);
    return refusal;
  }
  UseNumbers(std::move(numbered.numbers));
  return std::nullopt;
}

StepsRefusal PowerRename::TakeRefusal() {
  StepsRefusal refusal;
  refusal.code = "replacement";
  refusal.message = refusal_;
  return refusal;
}

void PowerRename::AtListingPosition(std::size_t position) {
  byPosition_ = numbering_ && position != kNoListingPosition && numbers_.KnowsPositions();
  if (byPosition_) positionNumber_ = numbers_.AtPosition(position);
}

std::optional<std::uint64_t> PowerRename::NumberOf(TextView name) const {
  return byPosition_ ? positionNumber_ : numbers_.Of(name);
}

const Text* PowerRename::ReplacementFor(TextView name) {
  if (!numbering_) return &replacement_;
  const std::optional<std::uint64_t> number = NumberOf(name);
  if (!number) return nullptr;
  // The replacement depends on the number alone.
  if (replacedFor_ != number) {
    numberedReplacement_.clear();
    AppendNumbered(numberedReplacement_, replacement_, *number, regex_);
    replacedFor_ = number;
  }
  return &numberedReplacement_;
}

StepResult PowerRename::AppendReplaced(Text& out, TextView text, TextView name) {
  const Text* replacement = ReplacementFor(name);
  if (replacement == nullptr) return StepResult::NoNewName;
  if (!pattern_) {
    if (regex_) {
      out.append(text);
    } else {
      AppendReplaceAll(out, text, find_, *replacement);
    }
    return StepResult::Done;
  }
  std::string error;
  switch (pattern_->AppendRewritten(out, text, *replacement, error)) {
    case PatternRewriter::Outcome::kDone:
      return StepResult::Done;
    case PatternRewriter::Outcome::kLimitHit:
      return StepResult::GaveUp;
    case PatternRewriter::Outcome::kRefused:
      if (refusal_.empty()) refusal_ = std::move(error);
      return StepResult::Refused;
  }
  return StepResult::Refused;
}

void PowerRename::AppendAdded(Text& out, TextView added, TextView name) {
  if (!numbering_) {
    out.append(added);
    return;
  }
  // Without a number the entry keeps its name: AppendReplaced says so.
  if (const std::optional<std::uint64_t> number = NumberOf(name)) AppendNumbered(out, added, *number, false);
}

void PowerRename::ChangeCase(Text& text, bool upper) {
  if (unicodeCase_) {
    ChangeUnicodeCase(text, upper);
    return;
  }
  for (char16_t& unit : text) unit = upper ? ToUpperAscii(unit) : ToLowerAscii(unit);
}

}  // namespace tesmar::cli
