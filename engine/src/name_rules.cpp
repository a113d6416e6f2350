#include "tesmar/name_rules.h"

namespace tesmar {

CaseMode CaseModeFromText(TextView text) {
  for (std::size_t position = 0; position < kCaseModeTexts.size(); ++position) {
    if (TextEquals(text, kCaseModeTexts[position])) return static_cast<CaseMode>(position);
  }
  return CaseMode::NoCaseChange;
}

SplitName SplitEntryName(TextView name) {
  const auto length = static_cast<std::int32_t>(name.size());
  const Position p = FindLast(name, u'.');
  return SplitName{TrimWhiteSpace(SubText(name, 0, p)), SubText(name, p, length - p)};
}

std::optional<Text> ComputeNewName(TextView name, TextView ownName, const RenameOptions& options) {
  SplitName split = SplitEntryName(name);

  if (TextEquals(name, ownName)) return std::nullopt;
  if (split.baseName.empty()) return std::nullopt;
  if (split.extension.empty()) return std::nullopt;
  if (!options.extensionFilter.empty() &&
      !TextEquals(options.extensionFilter, ToLowerAscii(split.extension))) {
    return std::nullopt;
  }

  const Text base = ReplaceAll(split.baseName, options.findText, options.replacementText);
  Text composed = Concat(Concat(options.prefix, base), options.suffix);
  Text extension = options.replaceInExtension
                       ? ReplaceAll(split.extension, options.findText, options.replacementText)
                       : std::move(split.extension);

  switch (options.caseMode) {
    case CaseMode::NoCaseChange:
      break;
    case CaseMode::LowerExtension:
      extension = ToLowerAscii(extension);
      break;
    case CaseMode::UpperExtension:
      extension = ToUpperAscii(extension);
      break;
    case CaseMode::LowerName:
      composed = ToLowerAscii(composed);
      extension = ToLowerAscii(extension);
      break;
    case CaseMode::UpperName:
      composed = ToUpperAscii(composed);
      extension = ToUpperAscii(extension);
      break;
  }

  if (composed.empty()) return std::nullopt;
  Text newName = Concat(composed, extension);
  if (TextEquals(newName, name)) return std::nullopt;
  return newName;
}

}  // namespace tesmar
