#include "run_edit.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "edit_file.h"
#include "editor.h"
#include "format.h"
#include "language.h"
#include "report.h"
#include "shown.h"
#include "tesmar/name_encoding.h"
#include "tesmar/posix_calls.h"

namespace tesmar::cli {
namespace {

// A folder's device and inode, by its descriptor; empty where none tells.
std::string IdentityOf(const Folder& folder) {
  struct stat status {};
  if (folder.descriptor < 0 || PosixCalls::System().fstat(folder.descriptor, &status) != 0) return {};
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// The folders as the text names them, with the entries taken in each.
std::vector<EditFolder> EditFoldersOf(const std::vector<Folder>& folders, std::vector<std::vector<EditEntry>>&& taken) {
  std::vector<EditFolder> edited;
  for (std::size_t i = 0; i < folders.size() && i < taken.size(); ++i) {
    edited.push_back(EditFolder{folders[i].shownPrefix, std::move(taken[i]), IdentityOf(folders[i])});
  }
  return edited;
}

std::string KeptText(const std::string& path) {
  return Format(Translated("the edit is kept in '%1': tesmar --edit=FILE with the same options and folders edits it again"),
                {ShownPath(path)});
}

// Why the editor gave no edit, without "tesmar: "; empty where it ended well.
std::string EditorProblem(const std::string& command, const EditorEnd& end) {
  const std::string shown = ShownArgument(command);
  switch (end.kind) {
    case EditorEnd::Kind::Done:
      return {};
    case EditorEnd::Kind::Failed:
      return Format(Translated("the editor '%1' ended with the exit status %2; nothing was renamed"),
                    {shown, std::to_string(end.code)});
    case EditorEnd::Kind::Killed:
      return Format(Translated("the editor '%1' was stopped by %2; nothing was renamed"),
                    {shown, SignalName(end.code)});
    case EditorEnd::Kind::NotStarted:
      break;
  }
  return Format(Translated("cannot run the editor '%1': %2; nothing was renamed"), {shown, SystemReason(end.code)});
}

// The text to edit: a kept one, where it was written for these entries,
// else a new file of the entries. nullopt after saying why there is none,
// with the exit status.
std::optional<EditFile> TextToEdit(const CommandLine& line, const std::vector<EditFolder>& folders,
                                   Problems& problems, int& status) {
  if (line.editFile) {
    const std::optional<std::string> kept = ReadWholeFile(*line.editFile);
    if (!kept) {
      problems.Say("edit-file", Format(Translated("cannot read the edit '%1': %2"),
                                       {ShownPath(*line.editFile), SystemReason(errno)}));
      status = kBadUsage;
      return std::nullopt;
    }
    if (FingerprintIn(*kept) != EditFingerprint(folders)) {
      problems.Say("edit-file",
                   Format(Translated("the edit '%1' was not written for these entries (the folder, the options "
                                     "or the entries differ); nothing was renamed"),
                          {ShownPath(*line.editFile)}));
      status = kBadUsage;
      return std::nullopt;
    }
    return EditFile{std::string(), *line.editFile};
  }
  std::optional<EditFile> made = MakeEditFile(WriteEditText(folders));
  if (!made) {
    problems.Say("edit-file", Format(Translated("cannot make the file to edit: %1; nothing was renamed"),
                                     {SystemReason(errno)}));
    status = kRenameFailed;
  }
  return made;
}

// Each folder's renames as edited: the entries whose line gives a name
// that is not theirs.
void GiveEditedPlans(std::vector<Folder>& folders, const std::vector<EditFolder>& edited,
                     std::vector<std::optional<std::string>>& newNames) {
  std::size_t number = 0;
  for (std::size_t i = 0; i < edited.size(); ++i) {
    std::vector<PlannedRename> plan;
    for (const EditEntry& entry : edited[i].entries) {
      std::optional<std::string>& bytes = newNames[number++];
      if (!bytes) continue;
      Text newName = DecodeName(*bytes);
      if (newName == entry.oldName) continue;
      plan.push_back(PlannedRename{Name(entry.oldName), Name(std::move(newName)), entry.entryId});
    }
    folders[i].givenPlan = std::move(plan);
    folders[i].givenEntriesKnown = true;
  }
}

// The file of the edit, removed unless it is the user's own or kept.
void LetGo(const EditFile& file, bool keep) {
  if (!keep && !file.folder.empty()) RemoveEditFile(file);
}

}  // namespace

int RunEdit(const CommandLine& line, const RunConfig& config, std::vector<Folder>& folders, Output& out,
            Output& err, RunJournal* journal) {
  std::vector<std::vector<EditEntry>> taken;
  if (const int status = PlanTakenEntries(config, folders, out, err, taken); status != kDone) return status;
  const std::vector<EditFolder> edited = EditFoldersOf(folders, std::move(taken));
  std::size_t entryCount = 0;
  for (const EditFolder& folder : edited) entryCount += folder.entries.size();

  if (entryCount == 0 && !line.editFile) {
    // No entry to name: no editor either.
    std::vector<std::optional<std::string>> none;
    GiveEditedPlans(folders, edited, none);
    return RunFolders(config, folders, out, err, journal);
  }
  Problems problems(line.json, out, err);
  const auto stop = [&](int status) { return problems.StopRun(status, line.dryRun); };
  int status = kDone;
  const std::optional<EditFile> file = TextToEdit(line, edited, problems, status);
  if (!file) return stop(status);

  const std::string command = EditorCommand();
  if (const std::string problem = EditorProblem(command, RunEditor(command, file->path)); !problem.empty()) {
    problems.Say("editor", problem);
    LetGo(*file, false);
    return stop(kRenameFailed);
  }
  const std::optional<std::string> text = ReadWholeFile(file->path);
  if (!text) {
    problems.Say("edit-file", Format(Translated("cannot read the edit '%1': %2; nothing was renamed"),
                                     {ShownPath(file->path), SystemReason(errno)}));
    LetGo(*file, false);
    return stop(kRenameFailed);
  }
  EditedNames names = ReadEditText(*text, entryCount);
  if (!names.bad.empty()) {
    for (const BadEditLine& bad : names.bad) {
      problems.Say("bad-edit", Format(Translated("line %1 of the edit: %2"), {std::to_string(bad.line), bad.reason}));
    }
    problems.Say("edit-kept", KeptText(file->path));
    if (!line.json) {
      err.Write(Format(TranslatedPlural("tesmar: %1 bad line in the edit; nothing was renamed\n",
                                        "tesmar: %1 bad lines in the edit; nothing was renamed\n", names.bad.size()),
                       {std::to_string(names.bad.size())}));
    }
    return stop(kBadUsage);
  }
  GiveEditedPlans(folders, edited, names.newNames);
  // A run stopped before its first rename (its plan conflicts, the folder
  // is busy) keeps the edit; said before the summary.
  bool keep = false;
  const RunEnding ending = [&](int runStatus, bool renamedAny, Report& report) {
    keep = runStatus != kDone && !renamedAny;
    if (keep) report.Problem("edit-kept", KeptText(file->path));
  };
  status = RunFolders(config, folders, out, err, journal, ending);
  LetGo(*file, keep);
  return status;
}

}  // namespace tesmar::cli
