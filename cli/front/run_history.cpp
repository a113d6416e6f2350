/*
 * Implements --history and gathers the run facts that --undo and --redo also weigh.
 * OpenStateToRead opens the state folder only to read. RunsAround lists base's history, then the
 * histories of each other folder named by those runs or by alsoFolders, each identity once, and
 * AddRunsOf turns every listed run into RunFacts. RunHistory passes these to RunStates to classify
 * each of base's runs, then writes one line or JSON record per run through HistoryLine, followed
 * by the problems found while listing.
 */
#include "run_history.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <string>
#include <variant>

#include "format.h"
#include "language.h"
#include "report.h"
#include "shown.h"
#include "tesmar/name_encoding.h"

namespace tesmar::cli {

std::shared_ptr<const StateDirectory> OpenStateToRead(Problems& problems) {
  const StateFolder state = StateFolderFromEnvironment();
  if (state.error) {
    problems.Say("journal", state.error->message);
    return nullptr;
  }
  // The false here is what a non-journaling PosixRunJournal passes as its records_ flag: the
  // folder is opened to read journals, not to write them.
  std::variant<StateDirectory, JournalError> opened = StateDirectory::Open(state.path, false);
  if (const JournalError* error = std::get_if<JournalError>(&opened)) {
    problems.Say("journal", error->message);
    return nullptr;
  }
  // It is held by shared_ptr because PosixRunJournal's constructor takes one, so a later run can
  // share the opened folder.
  return std::make_shared<const StateDirectory>(std::move(std::get<StateDirectory>(opened)));
}

namespace {

RunFacts::Ending EndingOf(const RunSummary& run) {
  // A live run counts as Live even without an end record. A run with no end record is Interrupted,
  // and any recorded outcome other than Completed (Failed or Signalled) counts as Stopped.
  if (run.live) return RunFacts::Live;
  if (!run.journal.end) return RunFacts::Interrupted;
  return run.journal.end->outcome == RunOutcome::Completed ? RunFacts::Completed : RunFacts::Stopped;
}

}  // namespace

void AddRunsOf(const History& history, const FolderNow& folder, std::vector<RunFacts>& runs) {
  for (const RunSummary& run : history.runs) {
    // The only runs skipped are those found by identity, not path, that are older than the
    // folder's known birth time. For example, a folder born at t=100 skips an identity-matched run
    // at t=90. A run is never skipped where the birth time is unknown.
    if (!run.matchedByPath && folder.born && run.journal.time < *folder.born) continue;
    RunFacts& facts = runs.emplace_back();
    facts.id = run.journal.id;
    facts.time = run.journal.time;
    facts.reverses = run.journal.reverses;
    facts.ending = EndingOf(run);
    for (const JournalFolder& recorded : run.journal.folders) {
      // For a run found by path, the recorded folder at this same path takes the folder's identity
      // of now, so RunStates compares it with the current identity. Folders and folderPaths are
      // pushed together and stay parallel by index.
      const bool here = run.matchedByPath && recorded.path == folder.path;
      facts.folders.push_back(here ? folder.identity : recorded.identity);
      facts.folderPaths.push_back(recorded.path);
    }
  }
}

std::vector<RunFacts> RunsAround(const StateDirectory& stateFolder, const FolderNow& base,
                                 const std::vector<JournalFolder>& alsoFolders, History& baseHistory) {
  std::vector<RunFacts> runs;
  baseHistory = ListHistory(stateFolder, base.identity, base.path);
  AddRunsOf(baseHistory, base, runs);
  std::vector<FolderNow> others;
  const auto addFolder = [&](const JournalFolder& recorded) {
    // Base and each identity already listed are skipped, so every other folder is looked up once,
    // in order of first appearance. Its birth time is left unknown, so AddRunsOf keeps all of its
    // runs.
    if (recorded.identity == base.identity) return;
    for (const FolderNow& known : others) {
      if (known.identity == recorded.identity) return;
    }
    others.push_back(FolderNow{recorded.identity, recorded.path, std::nullopt});
  };
  for (const JournalFolder& recorded : alsoFolders) addFolder(recorded);
  for (const RunSummary& run : baseHistory.runs) {
    for (const JournalFolder& recorded : run.journal.folders) addFolder(recorded);
  }
  std::vector<std::pair<FolderIdentity, std::string>> looked;
  for (const FolderNow& other : others) looked.emplace_back(other.identity, other.path);
  const std::vector<History> histories = ListHistories(stateFolder, looked);
  // Each history is paired with others by index, as looked was built from others in the same
  // order.
  for (std::size_t f = 0; f < histories.size(); ++f) AddRunsOf(histories[f], others[f], runs);
  return runs;
}

namespace {

// An argument as bash reads it back when the line is pasted: bare where no
// character is special to the shell; between $'...' where a byte needs an
// escape to be shown, which is then the shown form (bash undoes \\ and
// \xHH there, and \x27 is a quote); else between plain quotes.
std::string ShellWord(const std::string& argument) {
  // An empty argument is never plain, so it is written as ''.
  const bool plain = !argument.empty() && std::all_of(argument.begin(), argument.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_.,/=:+@%", c) != nullptr;
  });
  if (plain) return argument;
  std::string word;
  if (ShowsEscapedBytes(argument)) {
    word = "$'";
    AppendShownBytes(word, argument, Quotes::Around);
    return word + "'";
  }
  word = "'";
  // Inside plain quotes a quote closes the word, is escaped, and reopens it: it's becomes
  // 'it'\''s'.
  for (const char c : argument) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

std::string CommandOf(const std::vector<std::string>& arguments) {
  std::string command = "tesmar";
  for (const std::string& argument : arguments) command += " " + ShellWord(argument);
  return command;
}

std::string TimeText(std::int64_t nanoseconds) {
  // Nanoseconds are cut to whole seconds by integer division. The buffer holds the 19 characters
  // of "YYYY-MM-DD HH:MM:SS" and its terminator.
  const std::time_t seconds = static_cast<std::time_t>(nanoseconds / 1000000000);
  std::tm local {};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string OutcomeText(const RunSummary& run) {
  if (run.live) return Translated("running");
  // Either the interrupted flag or a missing end record makes the run read as interrupted.
  if (run.interrupted || !run.journal.end) return Translated("interrupted");
  switch (run.journal.end->outcome) {
    case RunOutcome::Completed:
      return Translated("completed");
    case RunOutcome::Failed:
      // The failed index counts from zero and is shown from one: index 2 reads "failed at rename
      // 3".
      return Format(Translated("failed at rename %1"), {std::to_string(run.journal.end->failedIndex + 1)});
    case RunOutcome::Signalled:
      return Format(Translated("stopped by signal %1"), {std::to_string(run.journal.end->signal)});
  }
  // Reached only for an outcome outside the cases listed above.
  return Translated("ended");
}

}  // namespace

int RunHistory(const CommandLine& line, const char* argv0, Output& out, Output& err) {
  Problems problems(line.json, out, err);
  const std::shared_ptr<const StateDirectory> stateDirectory = OpenStateToRead(problems);
  if (!stateDirectory) return kRenameFailed;
  PosixFileSystem base(argv0);
  // A nonzero status means EnterRunFolder has already said why.
  if (const int status = EnterRunFolder(line, base, problems)) return status;
  const std::optional<FolderNow> baseNow = NowOf(base);
  if (!baseNow) {
    problems.Say("cannot-enter", Translated("cannot tell the identity of the folder"));
    return kNoDirectory;
  }
  History history;
  // With no alsoFolders, only base's runs and the folders those runs recorded are weighed.
  const RunStates states(RunsAround(*stateDirectory, *baseNow, {}, history));
  std::string text;
  for (const RunSummary& run : history.runs) {
    const Journal& journal = run.journal;
    const RunFacts* facts = states.Find(journal.id);
    if (facts == nullptr) continue;  // from before the folder was made
    const RunKind kind = states.KindOf(*facts);
    const RunState runState = states.StateOf(*facts);
    // What a redo redoes is the run its undo undid.
    const RunFacts* undone = states.Find(journal.reverses);
    // For example, undo U reverses run R and redo D reverses U. For D, undone is U, so redoes is
    // U's reverses, R. For any other kind, redoes is the journal's own reverses.
    const std::string& redoes = kind == RunKind::Redo && undone != nullptr ? undone->reverses : journal.reverses;
    HistoryRun shown;
    shown.id = journal.id;
    shown.time = TimeText(journal.time);
    shown.kind = kind == RunKind::Ordinary ? "run" : kind == RunKind::Undo ? "undo" : "redo";
    shown.state = Translated(RunStateText(runState));
    // The state is shown only for ordinary runs. It is left out for Done and Running, and for an
    // Interrupted run with no end record, whose outcome already reads "interrupted".
    shown.stateShown = kind == RunKind::Ordinary && runState != RunState::Done && runState != RunState::Running &&
                       !(runState == RunState::Interrupted && !journal.end);
    shown.outcome = OutcomeText(run);
    shown.planned = journal.RenameCount();
    if (journal.end) shown.renamed = journal.end->made;
    // For an ordinary run, undone comes from its weighed state; undos and redos use the summary's
    // own flag.
    shown.undone = kind == RunKind::Ordinary ? runState == RunState::Undone : run.undone;
    shown.undoes = journal.reverses;
    shown.redoes = redoes;
    // This points into history, which outlives the HistoryLine call that reads it.
    shown.arguments = &journal.arguments;
    // The pasteable command is built only for text output.
    if (!line.json) shown.command = CommandOf(journal.arguments);
    text += HistoryLine(shown, line.json);
  }
  for (const UnreadableJournal& problem : history.unreadable) problems.Say("unreadable-journal", problem.error.message);
  for (const JournalError& foreign : history.foreign) problems.Say("foreign-journal", foreign.message);
  // A journal folder that cannot be listed is no empty history; a damaged
  // journal in it is named, and the others listed.
  if (history.runs.empty() &&
      std::any_of(history.unreadable.begin(), history.unreadable.end(),
                  [](const UnreadableJournal& problem) { return problem.id.empty(); })) {
    // This fails only when no run was listed and a problem has no id: the journal folder itself
    // could not be listed.
    return kRenameFailed;
  }
  // With JSON, an empty history writes nothing.
  if (history.runs.empty() && !line.json) text = Format("%1\n", {Translated("no journaled run in this folder")});
  if (const int error = out.Write(text)) {
    // The write failure is said through a Problems built with json off.
    Problems(false, out, err).Say("output", OutputFailure(error));
    return kRenameFailed;
  }
  return kDone;
}

}  // namespace tesmar::cli
