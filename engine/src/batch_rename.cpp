#include "tesmar/batch_rename.h"

#include <algorithm>

namespace tesmar {

Text LogLine(TextView oldName, TextView newName) {
  Text line;
  line.reserve(oldName.size() + newName.size() + 16);
  line.append(u"成功->  ");
  line.append(oldName);
  line.append(u" 改名为：");
  line.append(newName);
  line.append(u"\r\n");
  return line;
}

std::vector<PlannedRename> PlanRenames(const std::vector<Text>& entries, TextView ownName,
                                       const RenameOptions& options) {
  std::vector<PlannedRename> plan;
  for (const Text& name : entries) {
    if (name.size() <= 2) continue;
    std::optional<Text> newName = ComputeNewName(name, ownName, options);
    if (newName) plan.push_back(PlannedRename{name, std::move(*newName)});
  }
  return plan;
}

bool IsAcceptableEntryName(const FileSystem& fileSystem, TextView newName) {
  if (newName.empty() || newName == u"." || newName == u"..") return false;
  return std::none_of(newName.begin(), newName.end(),
                      [&](char16_t unit) { return fileSystem.IsPathSeparator(unit); });
}

void ApplyRenames(FileSystem& fileSystem, const Text& directory,
                  const std::vector<PlannedRename>& renames, BatchResult& result) {
  // Appending to one text keeps the log's growth amortised constant.
  Text log;
  for (const PlannedRename& rename : renames) {
    std::optional<PlatformError> error;
    if (!IsAcceptableEntryName(fileSystem, rename.newName)) {
      error = fileSystem.InvalidNameError();
    } else {
      error = fileSystem.Rename(directory, rename.oldName, rename.newName);
    }
    if (error) {
      result.failure = RenameFailure{*error, fileSystem.JoinPath(directory, rename.oldName),
                                     rename.oldName, rename.newName};
      result.text = std::move(log);
      return;
    }
    log.append(LogLine(rename.oldName, rename.newName));
    result.renamed.push_back(rename);
  }
  result.text = result.renamed.empty() ? Text(kNothingDoneText) : std::move(log);
}

BatchResult RunBatchRename(const RenameOptions& options, FileSystem& fileSystem) {
  BatchResult result;
  const std::optional<Text> directory = fileSystem.CurrentDirectory();
  if (!directory) return result;
  // The whole listing is taken before the first rename, so that no entry
  // comes back under its new name and is renamed twice.
  const std::optional<std::vector<Text>> entries = fileSystem.ListEntries(*directory);
  if (!entries) return result;
  result.listed = true;
  const std::vector<PlannedRename> plan = PlanRenames(*entries, fileSystem.OwnFileName(), options);
  ApplyRenames(fileSystem, *directory, plan, result);
  return result;
}

}  // namespace tesmar
