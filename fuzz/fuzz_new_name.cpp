// Properties of the new-name rules over any entry name and options.
#include "fuzz_support.h"
#include "tesmar/name_rules.h"

namespace {

// Whether any unit of text lies in the closed range first to last; an empty text gives false.
bool HasUnitIn(const tesmar::Text& text, char16_t first, char16_t last) {
  for (char16_t unit : text) {
    if (unit >= first && unit <= last) return true;
  }
  return false;
}

// The command line's rules over the same name and options: an exact split,
// and the dot entries and the hidden names left alone never renamed.
void CheckCommandLineRules(const tesmar::Text& name, const tesmar::Text& own, tesmar::RenameOptions options,
                           bool leaveHidden) {
  using namespace tesmar;
  // Options arrives as a copy, so setting the rule set and the hidden-name choice here leaves the
  // caller's options on the default rules.
  options.ruleSet = NameRuleSet::CommandLine;
  options.leaveHidden = leaveHidden;
  const auto [base, extension] = SplitEntryName(name, NameRuleSet::CommandLine);
  FUZZ_CHECK(Concat(base, extension) == name);
  if (!extension.empty()) {
    // The extension is one dot with no other dot after it, and the base keeps at least one unit
    // that is not a dot.
    FUZZ_CHECK(extension.front() == u'.' && extension.find(u'.', 1) == Text::npos);
    FUZZ_CHECK(base.find_first_not_of(u'.') != Text::npos);
  } else {
    const std::size_t dot = name.rfind(u'.');
    // With no extension, any last dot lies in a leading run of dots: for ".profile", rfind gives 0
    // and find_first_not_of gives 1, so a hidden name has no extension; for "...",
    // find_first_not_of gives npos, which is above any dot.
    FUZZ_CHECK(dot == Text::npos || name.find_first_not_of(u'.') > dot);
  }
  const std::optional<Text> newName = ComputeNewName(name, own, options);
  // nullopt means the entry is not renamed, so no property of a new name applies.
  if (!newName) return;
  FUZZ_CHECK(*newName != name && name != own && name != u"." && name != u"..");
  FUZZ_CHECK(!leaveHidden || name.front() != u'.');
  FUZZ_CHECK(options.extensionFilter.empty() || options.extensionFilter == ToLowerAscii(extension));
  // A case mode changes letters, so the exact makeup of the new name is checked only when the case
  // is left alone.
  if (options.caseMode == CaseMode::NoCaseChange) {
    const Text newExtension =
        options.replaceInExtension ? ReplaceAll(extension, options.findText, options.replacementText) : extension;
    FUZZ_CHECK(*newName ==
               options.prefix + ReplaceAll(base, options.findText, options.replacementText) + options.suffix + newExtension);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tesmar;
  // An empty input has no last byte to take the flags from.
  if (size == 0) return 0;
  // The last byte chooses the case mode by its remainder, replacing in the extension by bit 0x80,
  // and leaving hidden names alone by bit 0x40.
  const std::uint8_t flags = data[size - 1];
  const std::vector<Text> texts = fuzz::Texts(data, size - 1, 7);
  const Text& name = texts[0];
  const Text& own = texts[1];
  // The options as the dialog builds them: trimmed, the filter lower-cased.
  RenameOptions options;
  options.prefix = TrimWhiteSpace(texts[2]);
  options.suffix = TrimWhiteSpace(texts[3]);
  options.findText = TrimWhiteSpace(texts[4]);
  options.replacementText = TrimWhiteSpace(texts[5]);
  options.extensionFilter = ToLowerAscii(TrimWhiteSpace(texts[6]));
  options.caseMode = static_cast<CaseMode>(flags % kCaseModeCount);
  options.replaceInExtension = (flags & 0x80) != 0;

  // The command line's properties are checked first; the checks below use the default rule set.
  CheckCommandLineRules(name, own, options, (flags & 0x40) != 0);

  const auto [base, extension] = SplitEntryName(name);
  const Position dot = FindLast(name, u'.');
  const Text rawBase = SubText(name, 0, dot);
  if (TrimWhiteSpace(rawBase) == rawBase) FUZZ_CHECK(Concat(base, extension) == name);
  FUZZ_CHECK(dot < 0 ? extension == name : extension.front() == u'.');
  FUZZ_CHECK(TrimWhiteSpace(base) == base);

  const std::optional<Text> newName = ComputeNewName(name, own, options);
  // A planner's text keeps what the last name left in it: the same rules
  // must come out all the same.
  static Text reused;
  const bool made = ComputeNewNameInto(name, own, options, reused);
  FUZZ_CHECK(made == newName.has_value());
  if (!newName) return 0;
  FUZZ_CHECK(reused == *newName);
  // A rename never comes from a name with an empty base.
  FUZZ_CHECK(*newName != name && name != own && !base.empty());
  FUZZ_CHECK(options.extensionFilter.empty() || options.extensionFilter == ToLowerAscii(extension));
  const Text newBase = ReplaceAll(base, options.findText, options.replacementText);
  const Text newExtension =
      options.replaceInExtension ? ReplaceAll(extension, options.findText, options.replacementText) : extension;
  // The length holds in every case mode, since ASCII case mapping keeps the length.
  FUZZ_CHECK(newName->size() ==
             options.prefix.size() + newBase.size() + options.suffix.size() + newExtension.size());
  // Lower-casing leaves no A to Z anywhere, prefix, suffix and extension included.
  if (options.caseMode == CaseMode::LowerName) FUZZ_CHECK(!HasUnitIn(*newName, u'A', u'Z'));
  if (options.caseMode == CaseMode::UpperName) FUZZ_CHECK(!HasUnitIn(*newName, u'a', u'z'));
  if (options.caseMode == CaseMode::NoCaseChange) {
    FUZZ_CHECK(*newName == options.prefix + newBase + options.suffix + newExtension);
  }
  return 0;
}
