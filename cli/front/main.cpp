// tesmar: one checked rename run of the engine over a directory, or over the
// entries named on the command line, from a shell.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <deque>
#include <memory>
#include <map>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "command_line.h"
#include "format.h"
#include "language.h"
#include "map_pairs.h"
#include "numbering.h"
#include "operands.h"
#include "posix_run_journal.h"
#include "report.h"
#include "run.h"
#include "run_config.h"
#include "run_edit.h"
#include "run_folder.h"
#include "run_history.h"
#include "run_undo.h"
#include "shown.h"
#include "state_directory.h"
#include "stop_signal.h"
#include "tesmar/name_encoding.h"
#include "tesmar/posix_calls.h"
#include "tesmar/posix_file_system.h"
#include "version.h"

namespace {

using namespace tesmar::cli;


// The names of every operand and of --files-from, in order; false after
// saying why they cannot be read.
bool CollectOperands(const CommandLine& line, std::vector<std::string>& operands, Problems& problems) {
  operands = line.entries;
  if (!line.filesFrom) return true;
  const std::string& path = *line.filesFrom;
  const tesmar::PosixCalls& calls = tesmar::PosixCalls::System();
  const int fd = path == "-" ? STDIN_FILENO : calls.openat(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  int error = fd < 0 ? errno : ReadNameList(fd, line.nullSeparated, operands, calls);
  if (fd > STDIN_FILENO) calls.close(fd);
  if (error == 0) return true;
  problems.Say("files-from", Format(Translated("cannot read the names of --files-from '%1': %2"),
                                    {ShownPath(path), SystemReason(error)}));
  return false;
}

// What --number in mtime or size order reads of each entry.
tesmar::EntryFactsReader FactsOf(tesmar::PosixFileSystem& fileSystem) {
  return [&fileSystem](const tesmar::Text& name, tesmar::EntryFacts& facts) {
    struct stat status {};
    if (const int error = fileSystem.StatusOf(name, status)) return error;
    facts.modifiedSeconds = status.st_mtim.tv_sec;
    facts.modifiedNanoseconds = status.st_mtim.tv_nsec;
    facts.size = static_cast<std::uint64_t>(status.st_size);
    return 0;
  };
}

// Each operand's folder, opened once and known by its identity however
// many paths reach it; each entry named once.
class NamedFolders {
 public:
  // keepEntryIds: each folder's listing keeps its entries' ids, for the
  // journal.
  NamedFolders(const CommandLine& line, const char* argv0, bool keepEntryIds)
      : line_(line), argv0_(argv0), keepEntryIds_(keepEntryIds) {}

  // 0, or the exit status after the message: a usage error on err, any
  // other to problems.
  int Add(const std::string& operand, Output& err, Problems& problems) {
    std::string error;
    std::optional<Operand> split;
    std::size_t index = 0;
    if (const int status = Locate(operand, split, index, error, problems)) {
      return status == kBadUsage ? BadUsage(error, err) : status;
    }
    tesmar::Text name = tesmar::DecodeName(split->name);
    if (seen_[index].insert(name).second) folders_[index].named.push_back(std::move(name));
    return 0;
  }

  // The pairs read from --map: each a rename in the given plan of its
  // entry's folder. 0, or the exit status: kBadUsage with error set (an
  // entry named twice names both lines), any other after saying it to
  // problems.
  int AddPairs(const MapPairs& read, std::string& error, Problems& problems) {
    const std::vector<MapPair>& pairs = read.pairs;
    std::vector<std::uint32_t> folderOf(pairs.size());
    FirstPairs firstPairs(pairs, folderOf);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (const int status = LocatePair(read, pairs[i], folderOf[i], error, problems)) return status;
      if (const std::optional<std::size_t> first = firstPairs.Take(i)) {
        error = Format(Translated("--map '%1': '%2' (%3) and '%4' (%5) name the same entry"),
                       {ShownArgument(*line_.mapFrom), ShownArgument(pairs[*first].OldPath()),
                        PairPlace(read.LineOf(pairs[*first])), ShownArgument(pairs[i].OldPath()),
                        PairPlace(read.LineOf(pairs[i]))});
        return kBadUsage;
      }
    }
    // Each plan is made at its size: 100,000 renames are not moved again
    // and again as a plan grows.
    std::vector<std::size_t> counts(folders_.size());
    for (const std::uint32_t index : folderOf) ++counts[index];
    for (std::size_t index = 0; index < folders_.size(); ++index) {
      if (counts[index] == 0) continue;
      folders_[index].givenPlan.emplace().reserve(counts[index]);
      folders_[index].givenByUser = true;
    }
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      folders_[folderOf[i]].givenPlan->push_back(
          {NameOfBytes(EntryNameOf(pairs[i].OldPath())), NameOfBytes(pairs[i].NewName()), 0});
    }
    return 0;
  }

  // A line of --map that is no pair, as a usage error says it.
  std::string MapLineError(std::size_t line, const std::string& problem) const {
    return Format(Translated("--map '%1', %2: %3"), {ShownArgument(*line_.mapFrom), PairPlace(line), problem});
  }

  std::vector<Folder>& Folders() { return folders_; }

 private:
  static tesmar::Name NameOfBytes(std::string_view bytes) {
    return tesmar::IsAsciiBytes(bytes) ? tesmar::Name::OfAsciiBytes(bytes) : tesmar::Name(tesmar::DecodeName(bytes));
  }

  // "line N", or with NUL separators "pair N".
  std::string PairPlace(std::size_t line) const {
    return Format(line_.nullSeparated ? Translated("pair %1") : Translated("line %1"), {std::to_string(line)});
  }

  // The folder of a pair's entry, as Locate finds it; the same part before
  // the name as the pair before is the same folder.
  int LocatePair(const MapPairs& read, const MapPair& pair, std::uint32_t& index, std::string& error,
                 Problems& problems) {
    const std::string_view path = pair.OldPath();
    const std::size_t slash = path.rfind('/');
    const std::string_view folderPart = path.substr(0, slash == std::string_view::npos ? 0 : slash + 1);
    const std::string_view name = path.substr(folderPart.size());
    if (lastKnown_ && folderPart == lastFolderPart_ && !name.empty() && name != "." && name != "..") {
      index = lastFolder_;
      return 0;
    }
    std::optional<Operand> split;
    std::size_t at = 0;
    if (const int status = Locate(std::string(path), split, at, error, problems)) {
      if (status == kBadUsage) error = MapLineError(read.LineOf(pair), error);
      return status;
    }
    index = static_cast<std::uint32_t>(at);
    // A path that ends in '/' is checked again each time.
    lastKnown_ = !split->namesFolder;
    lastFolderPart_ = folderPart;
    lastFolder_ = index;
    return 0;
  }

  // The folder of operand, opened once, and its entry's name. 0, or the
  // exit status: kBadUsage with error set, any other after saying it to
  // problems.
  int Locate(const std::string& operand, std::optional<Operand>& split, std::size_t& index, std::string& error,
             Problems& problems) {
    split = SplitOperand(operand, error);
    if (!split) return kBadUsage;
    if (const auto known = byFolder_.find(split->folder); known != byFolder_.end()) {
      index = known->second;
    } else {
      const int status = Open(split->folder, index, problems);
      if (status != 0) return status;
      byFolder_.emplace(split->folder, index);
    }
    if (split->namesFolder) {
      if (const int status = RefuseUnlessFolder(operand, problems)) return status;
    }
    return 0;
  }
  // An operand that ends in '/' names a folder (or a link to one), as the
  // system takes it: anything else is refused.
  int RefuseUnlessFolder(const std::string& operand, Problems& problems) const {
    const std::string path = FolderPath(line_.directoryGiven ? line_.directory : std::string(), operand);
    struct stat status {};
    if (tesmar::PosixCalls::System().fstatat(AT_FDCWD, path.c_str(), &status, 0) == 0 || errno != ENOTDIR) return 0;
    problems.Say("no-such-entry",
                 Format(Translated("cannot find '%1': %2"), {ShownArgument(operand), SystemReason(ENOTDIR)}));
    return kNoDirectory;
  }

  int Open(const std::string& folderPart, std::size_t& index, Problems& problems) {
    const std::string base = line_.directoryGiven ? line_.directory : std::string();
    const std::string path = FolderPath(base, folderPart);
    const std::string shownPath = path.empty() ? std::string() : ShownPath(path);
    if (line_.directoryGiven && line_.directory.empty() && folderPart.empty()) {
      problems.Say("cannot-enter", EnterFailure(shownPath, ENOENT));
      return kNoDirectory;
    }
    tesmar::PosixFileSystem& fileSystem = systems_.emplace_back(argv0_);
    if (const int error = fileSystem.Enter(path)) {
      problems.Say("cannot-enter", EnterFailure(shownPath, error));
      return kNoDirectory;
    }
    const std::optional<tesmar::FolderIdentity> identity = fileSystem.Identity();
    if (!identity) {
      problems.Say("cannot-enter", EnterFailure(shownPath.empty() ? "." : shownPath, errno));
      return kNoDirectory;
    }
    const auto key = std::make_pair(identity->device, identity->inode);
    if (const auto same = byIdentity_.find(key); same != byIdentity_.end()) {
      // Another path to a folder already open: one folder, one descriptor.
      systems_.pop_back();
      index = same->second;
      return 0;
    }
    fileSystem.AllowReplaceRace(line_.allowReplaceRace);
    fileSystem.KeepEntryIds(keepEntryIds_);
    Folder& folder = folders_.emplace_back(RunFolderOf(fileSystem));
    folder.facts = FactsOf(fileSystem);
    folder.everyEntry = false;
    folder.label = path.empty() ? tesmar::Text(u".") : tesmar::DecodeName(path);
    if (!folderPart.empty()) {
      folder.shownPrefix = tesmar::DecodeName(folderPart == "/" ? folderPart : folderPart + "/");
    }
    seen_.emplace_back();
    index = folders_.size() - 1;
    byIdentity_.emplace(key, index);
    return 0;
  }

  const CommandLine& line_;
  const char* argv0_;
  bool keepEntryIds_;
  std::deque<tesmar::PosixFileSystem> systems_;  // a deque never moves what it holds
  std::vector<Folder> folders_;
  std::vector<std::unordered_set<tesmar::Text>> seen_;
  // The folder of the pair before, by the part of its path before the
  // name, as the pairs of one folder mostly come one after another.
  std::string_view lastFolderPart_;
  std::uint32_t lastFolder_ = 0;
  bool lastKnown_ = false;
  std::unordered_map<std::string, std::size_t> byFolder_;
  std::map<std::pair<dev_t, ino_t>, std::size_t> byIdentity_;
};

// Each folder named holds a descriptor for the whole run.
void RaiseOpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The pairs of --map read and given to the folders of named as their
// plans. 0, or the exit status after saying why not.
int GivePairs(const CommandLine& line, NamedFolders& named, Output& err, Problems& problems) {
  const std::string& path = *line.mapFrom;
  const tesmar::PosixCalls& calls = tesmar::PosixCalls::System();
  MapPairs pairs;
  const int fd = path == "-" ? STDIN_FILENO : calls.openat(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  const int error = fd < 0 ? errno : ReadMapPairs(fd, line.nullSeparated, pairs, calls);
  if (fd > STDIN_FILENO) calls.close(fd);
  if (error != 0) {
    problems.Say("map", Format(Translated("cannot read the pairs of --map '%1': %2"),
                               {ShownPath(path), SystemReason(error)}));
    return problems.StopRun(kBadUsage, line.dryRun);
  }
  // A usage error is no run's, and ends with no summary.
  if (!pairs.malformed.empty()) {
    std::string said;
    for (const MalformedPair& bad : pairs.malformed) {
      if (!said.empty()) said += "\ntesmar: ";
      said += named.MapLineError(bad.line, bad.message);
    }
    return BadUsage(said, err);
  }
  std::string usage;
  if (const int status = named.AddPairs(pairs, usage, problems)) {
    return status == kBadUsage ? BadUsage(usage, err) : problems.StopRun(status, line.dryRun);
  }
  return 0;
}

// A run of --map: each entry's folder opened once, and the renames of
// the pairs given to the folders as their plans. The pairs are let go of
// before the folders are listed.
int RunMap(const CommandLine& line, const RunConfig& config, const char* argv0, PosixRunJournal* journal,
           bool keepsJournal, Output& out, Output& err, Problems& problems) {
  RaiseOpenFileLimit();
  NamedFolders named(line, argv0, keepsJournal);
  if (const int status = GivePairs(line, named, err, problems)) return status;
  return RunFolders(config, named.Folders(), out, err, journal);
}

}  // namespace

int main(int argc, char** argv) {
  FdOutput out(1);
  FdOutput err(2);
  bool json = false;
  try {
    UseTheUsersLanguage();
    InstallStopHandlers();
    LeavePlansToExit();
    if (argc <= 1) {
      // Nothing asked for: the usage, as for any other misuse.
      err.Write(UsageText());
      return kBadUsage;
    }
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const ParseResult parsed = ParseCommandLine(arguments);
    if (!parsed.error.empty()) return BadUsage(parsed.error, err);
    const CommandLine& line = parsed.commandLine;
    if (line.help) return out.Write(UsageText()) == 0 ? kDone : kRenameFailed;
    if (line.version) {
      return out.Write(Format("tesmar %1\n", {TESMAR_VERSION})) == 0 ? kDone : kRenameFailed;
    }
    json = line.json;
    if (json) UseEnglish();
    const char* argv0 = argc > 0 ? argv[0] : "tesmar";
    // Patterns are compiled once, before any folder is opened.
    RunConfig config;
    if (std::string error; !MakeRunConfig(line, config, error)) return BadUsage(error, err);

    if (line.undo || line.redo) return RunUndo(line, config, arguments, argv0, out, err);
    if (line.history) return RunHistory(line, argv0, out, err);

    // Until the run has its Report, its problems are said here; under
    // --json a run stopped early still ends with its summary.
    Problems problems(line.json, out, err);
    const auto stop = [&](int status) { return problems.StopRun(status, line.dryRun); };
    // A run that renames keeps a journal of its plan, unless told not to;
    // with or without one, it locks its folders.
    std::unique_ptr<PosixRunJournal> journal;
    if (!line.dryRun) {
      const StateFolder state = StateFolderFromEnvironment();
      if (line.noJournal) {
        journal = PosixRunJournal::LockOnly(state.error ? std::string() : state.path);
      } else if (state.error) {
        problems.Say("journal", Format(Translated("%1; nothing was renamed (--no-journal renames without one)"),
                                       {state.error->message}));
        return stop(kRenameFailed);
      } else {
        journal = std::make_unique<PosixRunJournal>(state.path, arguments);
      }
    }
    const bool keepsJournal = journal != nullptr && journal->Records();
    // An edit finds its entries again by their ids.
    const bool keepsEntryIds = keepsJournal || line.edit;
    const auto run = [&](std::vector<Folder>& folders) {
      return line.edit ? RunEdit(line, config, folders, out, err, journal.get())
                       : RunFolders(config, folders, out, err, journal.get());
    };

    if (line.mapFrom) return RunMap(line, config, argv0, journal.get(), keepsJournal, out, err, problems);
    std::vector<std::string> operands;
    if (!CollectOperands(line, operands, problems)) return stop(kBadUsage);
    if (!operands.empty() || line.filesFrom) {
      // Only the entries named; a list that names none renames nothing.
      RaiseOpenFileLimit();
      NamedFolders named(line, argv0, keepsEntryIds);
      for (const std::string& operand : operands) {
        // A usage error is no run's, and ends with no summary.
        if (const int status = named.Add(operand, err, problems)) return status == kBadUsage ? status : stop(status);
      }
      std::vector<std::string>().swap(operands);
      return run(named.Folders());
    }

    tesmar::PosixFileSystem fileSystem(argv0);
    // The folder is opened once; everything after works through that one
    // descriptor, whatever happens to its path meanwhile.
    if (const int status = EnterRunFolder(line, fileSystem, problems)) return stop(status);
    fileSystem.AllowReplaceRace(line.allowReplaceRace);
    fileSystem.KeepEntryIds(keepsEntryIds);
    std::vector<Folder> folders{RunFolderOf(fileSystem)};
    folders.front().facts = FactsOf(fileSystem);
    if (line.directoryGiven) folders.front().label = tesmar::DecodeName(line.directory);
    return run(folders);
  } catch (const std::bad_alloc&) {
    if (json) {
      out.Write("{\"status\":\"error\",\"code\":\"out-of-memory\",\"message\":\"out of memory\"}\n");
    } else {
      err.Write("tesmar: out of memory\n");
    }
    return kOutOfMemory;
  }
}
