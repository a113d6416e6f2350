/*
 * Enters the folder a run works in and wraps an entered PosixFileSystem as a run Folder, set up
 * with the case-folding guess, the canonical-form test and a metadata reader that reads through
 * the folder's descriptor. It also tells what a folder is now (identity, path in bytes, birth
 * time). For reversing a journaled run, it enters each recorded folder either as the base or by
 * its recorded path. File systems entered that way are kept in a deque the caller owns, so the
 * pointers handed out stay valid.
 */
#include "run_folder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "entry_metadata.h"
#include "format.h"
#include "journal.h"
#include "name_forms.h"
#include "language.h"
#include "metadata_module.h"
#include "program_prefix.h"
#include "recovery.h"
#include "recovery_posix.h"
#include "shown.h"
#include "unicode_case.h"
#include "tesmar/name_encoding.h"

namespace tesmar::cli {

std::string EnterFailure(const std::string& shownPath, int error) {
  if (shownPath.empty()) return Format(Translated("cannot open the working directory: %1"), {SystemReason(error)});
  return Format(Translated("cannot enter the directory '%1': %2"), {shownPath, SystemReason(error)});
}

int EnterRunFolder(const CommandLine& line, PosixFileSystem& fileSystem, Problems& problems) {
  // A -C given with an empty directory fails as ENOENT without touching the file system. With no
  // -C, the empty path is entered, and that stands for the working directory, as EnterFailure's
  // empty shownPath does.
  const int error = line.directoryGiven && line.directory.empty()
                        ? ENOENT
                        : fileSystem.Enter(line.directoryGiven ? line.directory : std::string());
  if (error == 0) return 0;
  problems.Say("cannot-enter", EnterFailure(line.directoryGiven ? ShownPath(line.directory) : std::string(), error));
  return kNoDirectory;
}

namespace {

// The program's module of the readers over exiv2 and TagLib, beside the
// program: loaded at most once, by the first entry that needs it.
MetadataModule& ProgramMetadataModule() {
  // The static is built on the first call alone. Its path is the module's file name joined to the
  // prefix ProgramPrefix finds, or, where it finds none, to the install prefix.
  static MetadataModule module([] {
    const std::optional<std::filesystem::path> prefix = ProgramPrefix();
    return ((prefix ? *prefix : std::filesystem::path(TESMAR_INSTALL_PREFIX)) / TESMAR_METADATA_MODULE).string();
  }());
  return module;
}

// What each entry's file says of itself, read through the folder's own
// descriptor, so that the name is looked up in this folder alone.
MetadataReader EntryMetadataOf(PosixFileSystem& fileSystem) {
  // The reader holds fileSystem by reference, so it must not be called after that PosixFileSystem
  // is gone.
  return [&fileSystem](TextView name, const MetadataWanted& wanted) {
    const std::optional<std::string> bytes = EncodeName(Text(name));
    // A name that has no byte form cannot be opened in the folder; it is answered as CannotOpen
    // without loading the module.
    if (!bytes) {
      EntryMetadata none;
      none.miss = MetadataMiss::CannotOpen;
      return none;
    }
    return ReadEntryMetadata(fileSystem.Descriptor(), *bytes, wanted, ProgramMetadataModule());
  };
}

std::string MetadataModuleFailure() {
  const MetadataModule& module = ProgramMetadataModule();
  // An empty Failure gives an empty text, so a caller can tell that there is nothing to report.
  if (module.Failure().empty()) return std::string();
  if (module.NotOurs()) {
    return Format(Translated("cannot read metadata: %1 is not the module of this tesmar"),
                  {ShownPath(module.path())});
  }
  return Format(Translated("cannot read metadata: %1"), {ShownPath(module.Failure(), Quotes::Bare)});
}

}  // namespace

Folder RunFolderOf(PosixFileSystem& fileSystem) {
  Folder folder;
  // The folder's descriptor is copied once, below. The Folder therefore keeps the directory
  // fileSystem was in at this call.
  fileSystem.GuessOneNameBy(&SameBySimpleFolding);
  fileSystem.TellFormsBy(&NameInCanonicalForm);
  folder.fileSystem = &fileSystem;
  folder.descriptor = fileSystem.Descriptor();
  folder.metadata = EntryMetadataOf(fileSystem);
  folder.metadataFailure = &MetadataModuleFailure;
  return folder;
}

std::string PathOf(FileSystem& fileSystem) {
  const std::optional<Text> directory = fileSystem.FolderPath();
  // Without a known path the result is "."; where the text has no byte form, its UTF-8 is returned
  // instead.
  if (!directory) return ".";
  std::optional<std::string> bytes = EncodeName(*directory);
  return bytes ? std::move(*bytes) : Utf8(*directory);
}

std::optional<FolderNow> NowOf(PosixFileSystem& fileSystem) {
  const std::optional<FolderIdentity> identity = fileSystem.Identity();
  // Birth time may still be empty; only a missing identity gives nullopt.
  if (!identity) return std::nullopt;
  return FolderNow{*identity, PathOf(fileSystem), BirthTimeOf(fileSystem.Descriptor())};
}

EnteredRunFolder EnterRecordedFolder(const JournalFolder& recorded, std::int64_t runTime, PosixFileSystem& base,
                                     const FolderNow& baseNow, const Text& baseLabel,
                                     std::deque<PosixFileSystem>& systems, const char* argv0) {
  EnteredRunFolder entered;
  // When the recorded folder is judged the same as base, no other file system is opened.
  if (JudgeRunFolder(recorded.identity, baseNow.identity, baseNow.born, runTime) == RunFolderVerdict::Same) {
    entered.fileSystem = &base;
    entered.label = baseLabel;
    return entered;
  }
  // Another folder of the run, or this one under a new identity (a
  // remounted file system).
  PosixFileSystem& other = systems.emplace_back(argv0);
  const int error = other.Enter(recorded.path);
  const RunFolderVerdict verdict =
      error == 0 ? JudgeOpenRunFolder(other.Descriptor(), recorded.identity, runTime) : RunFolderVerdict::NotFound;
  const std::optional<FolderIdentity> otherIdentity = error == 0 ? other.Identity() : std::nullopt;
  // Entered by its path but found to be base itself: the new entry is the deque's last element, so
  // pop_back removes exactly it and base's descriptor is used.
  if (verdict != RunFolderVerdict::NotFound && otherIdentity && *otherIdentity == baseNow.identity) {
    // The folder the undo works in, reached by its path: one descriptor of it.
    systems.pop_back();
    entered.fileSystem = &base;
    entered.label = baseLabel;
  } else if (verdict != RunFolderVerdict::NotFound) {
    entered.fileSystem = &other;
    entered.label = DecodeName(recorded.path);
    // The prefix is added only when the recorded path is not base's path. For example, "/srv/a"
    // puts "/srv/a/" before each name shown.
    if (recorded.path != baseNow.path) entered.shownPrefix = DecodeName(recorded.path + "/");
  } else {
    // An error other than ENOENT is reported with its reason. ENOENT, or a folder that was entered
    // but judged NotFound, reads as not found. The result's fileSystem stays null.
    entered.problem = error != 0 && error != ENOENT
                          ? Format(Translated("the directory '%1' of the run cannot be entered: %2; left alone"),
                                   {ShownPath(recorded.path), SystemReason(error)})
                          : Format(Translated("the directory '%1' of the run is not found; left alone"), {ShownPath(recorded.path)});
    systems.pop_back();
  }
  return entered;
}

}  // namespace tesmar::cli
