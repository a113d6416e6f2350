// Folders that take two canonical Unicode forms of a name for one, as far
// as the system calls ask them: "é" as one code point (NFC) and as "e" and
// a combining acute (NFD) reach one entry. One such folder stores the form
// it is given, another keeps NFD whatever it is given.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "process.h"
#include "name_forms.h"
#include "run.h"
#include "unicode_case.h"
#include "tesmar/checked_plan.h"
#include "tesmar/name_encoding.h"
#include "tesmar/posix_file_system.h"
#include "temp_directory.h"

namespace tesmar {
namespace {

using testing::TempDirectory;
using Snapshot = std::map<std::string, std::string>;

const std::string kComposed = "caf\xC3\xA9.txt";     // NFC
const std::string kDecomposed = "cafe\xCC\x81.txt";  // NFD
// The same two names as UTF-16 text, for calls that take Text rather than bytes.
const Text kComposedText = u"caf\u00E9.txt";
const Text kDecomposedText = u"cafe\u0301.txt";

// The folder's own table: "é" in NFD, as the folder compares names.
std::string FolderKey(std::string name) {
  // Each composed é is replaced by e plus a combining acute, so both forms of the test names get
  // one key. Searching again from `at` is enough, because the replacement never contains the
  // composed bytes. Example: kComposed becomes kDecomposed, and kDecomposed is left unchanged.
  for (std::size_t at = name.find("\xC3\xA9"); at != std::string::npos; at = name.find("\xC3\xA9", at)) {
    name.replace(at, 2, "e\xCC\x81");
  }
  return name;
}

// The three folder behaviours the replaced system calls imitate. The choice is held in globals
// because PosixCalls takes plain function pointers. SetUp and TearDown reset them for each test.
enum class Folder { KeepsFormsApart, StoresGivenForm, KeepsOwnForm };
Folder gFolder = Folder::StoresGivenForm;
// Counts every renameat2 call, including the ones refused with EEXIST.
int gRenames = 0;
std::vector<std::string> gLookedUp;  // the names fstatat was asked about

// Only a folder that keeps forms apart matches names byte for byte.
bool TakesFormsAsOne() { return gFolder != Folder::KeepsFormsApart; }

// The stored name that name reaches, or nullopt.
std::optional<std::string> EntryOf(int fd, const std::string& name) {
  DIR* listing = ::fdopendir(::openat(fd, ".", O_RDONLY | O_DIRECTORY));
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name == name || (TakesFormsAsOne() && FolderKey(entry->d_name) == FolderKey(name))) {
      found = entry->d_name;
    }
  }
  ::closedir(listing);
  return found;
}

int FormsFstatat(int fd, const char* name, struct stat* status, int flags) {
  // Calls on the current directory, or on fd itself through an empty name, pass straight through
  // and are not recorded.
  if (fd == AT_FDCWD || *name == '\0') return ::fstatat(fd, name, status, flags);
  gLookedUp.emplace_back(name);
  // The query is redirected to the stored entry it reaches. On a folder that takes forms as one,
  // asking for kDecomposed thus finds a file stored as kComposed.
  return ::fstatat(fd, EntryOf(fd, name).value_or(name).c_str(), status, flags);
}

int FormsRenameat2(int od, const char* on, int nd, const char* nn, unsigned flags) {
  ++gRenames;
  // A target that reaches any entry is refused, including the source itself in its other form. So
  // under RENAME_NOREPLACE, a direct rename from kComposed to kDecomposed fails here.
  if ((flags & RENAME_NOREPLACE) != 0 && EntryOf(nd, nn)) {
    errno = EEXIST;
    return -1;
  }
  // A folder that keeps its own form stores the new name decomposed, whatever it was given.
  const std::string stored = gFolder == Folder::KeepsOwnForm ? FolderKey(nn) : std::string(nn);
  return ::renameat2(od, EntryOf(od, on).value_or(on).c_str(), nd, stored.c_str(), flags);
}

// The real system calls, with only fstatat and renameat2 replaced by the fakes above.
PosixCalls FormsCalls() {
  PosixCalls calls = PosixCalls::System();
  calls.fstatat = &FormsFstatat;
  calls.renameat2 = &FormsRenameat2;
  return calls;
}

class FormsFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gFolder = Folder::StoresGivenForm;
    gRenames = 0;
    gLookedUp.clear();
  }
  void TearDown() override { gFolder = Folder::StoresGivenForm; }

  // A file system over folder, listed once, as every folder of a run.
  void Enter(PosixFileSystem& fs, const TempDirectory& folder) {
    // Both hooks are installed before ListEntries, which is the step during which the tests see
    // the folder being asked about names.
    ASSERT_EQ(fs.Enter(folder.path().string()), 0);
    fs.GuessOneNameBy(&cli::SameBySimpleFolding);
    fs.TellFormsBy(&cli::NameInCanonicalForm);
    ASSERT_TRUE(fs.ListEntries());
  }
};

TEST(NameInCanonicalForm, PutsEachRunOfUtf8InTheFormAndLeavesOtherBytes) {
  const struct {
    std::string bytes;
    std::string decomposed;
    std::string composed;
  } cases[] = {
      {"plain.txt", "plain.txt", "plain.txt"},
      {kComposed, kDecomposed, kComposed},
      {kDecomposed, kDecomposed, kComposed},
      {"\xE7\x85\xA7\xE7\x89\x87.jpg", "\xE7\x85\xA7\xE7\x89\x87.jpg", "\xE7\x85\xA7\xE7\x89\x87.jpg"},  // 照片
      // A byte that is not UTF-8 stays, and the accent after it starts a
      // run of its own: nothing before the byte takes it.
      {"e\xFF\xCC\x81\xC3\xA9", "e\xFF\xCC\x81" "e\xCC\x81", "e\xFF\xCC\x81\xC3\xA9"},
      {"\xC3", "\xC3", "\xC3"},
      {"", "", ""},
  };
  // The second argument picks the form: true gives the decomposed bytes and false the composed
  // ones. A lone \xC3 and the empty name come back unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(cli::NameInCanonicalForm(c.bytes, true), c.decomposed);
    EXPECT_EQ(cli::NameInCanonicalForm(c.bytes, false), c.composed);
  }
}

TEST_F(FormsFolderTest, TheFolderIsAskedByTheOtherFormOfAListedNameThatIsNotAscii) {
  const struct {
    const char* what;
    Folder folder;
    std::vector<std::string> names;
    bool asOne;
    std::vector<std::string> lookedUpBeyondAscii;  // besides the case probe's
  } cases[] = {
      {"NFC listed, NFD reaches it", Folder::StoresGivenForm, {"a.txt", kComposed}, true, {kDecomposed, kComposed}},
      {"NFD listed, NFC reaches it", Folder::KeepsOwnForm, {kDecomposed}, true, {kComposed, kDecomposed}},
      {"the other form reaches nothing", Folder::KeepsFormsApart, {kComposed}, false, {kDecomposed}},
      {"both forms listed: two entries", Folder::KeepsFormsApart, {kComposed, kDecomposed}, false, {}},
      {"a name in both forms is not asked about", Folder::StoresGivenForm,
       {"\xE7\x85\xA7.jpg", kComposed}, true, {kDecomposed, kComposed}},
      {"only names in both forms", Folder::StoresGivenForm, {"\xE7\x85\xA7.jpg"}, false, {}},
  };
  // Each case gives the folder's behaviour, the files it holds, whether forms should be found to
  // be one, and which non-ASCII names were looked up.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gFolder = c.folder;
    TempDirectory folder;
    for (const std::string& name : c.names) folder.WriteFile(name, "x");
    const PosixCalls calls = FormsCalls();
    PosixFileSystem fs("tesmar", calls);
    // The record is cleared just before entering, so only the lookups made while entering and
    // listing are counted.
    gLookedUp.clear();
    Enter(fs, folder);
    EXPECT_EQ(fs.TakesFormsAsOne(), c.asOne);
    // The case probe's names have every letter's case swapped.
    std::erase_if(gLookedUp, [](const std::string& name) {
      return std::any_of(name.begin(), name.end(), [](char byte) { return byte >= 'A' && byte <= 'Z'; });
    });
    // The other form of a listed non-ASCII name is asked first; in the matching cases the listed
    // name itself follows. A name whose two forms are the same bytes is never asked about, and if
    // only such names exist, forms are not found to be one.
    EXPECT_EQ(gLookedUp, c.lookedUpBeyondAscii);
  }
}

TEST_F(FormsFolderTest, AFolderOfAsciiNamesIsAskedNothingMore) {
  TempDirectory folder;
  folder.WriteFile("a.txt", "A");
  folder.WriteFile("B.txt", "B");
  const PosixCalls calls = FormsCalls();
  std::vector<std::string> lookedUp[2];
  // The same ASCII-only folder is entered with and without the forms hook, and the lookups of the
  // two listings are compared.
  for (const bool told : {false, true}) {
    PosixFileSystem fs("tesmar", calls);
    ASSERT_EQ(fs.Enter(folder.path().string()), 0);
    if (told) fs.TellFormsBy(&cli::NameInCanonicalForm);
    gLookedUp.clear();
    ASSERT_TRUE(fs.ListEntries());
    EXPECT_FALSE(fs.TakesFormsAsOne());
    // The array is indexed by the bool, so slot 0 is untold and slot 1 is told.
    lookedUp[told] = gLookedUp;
  }
  EXPECT_EQ(lookedUp[true], lookedUp[false]);
}

TEST_F(FormsFolderTest, WithoutAListedNameToAskTheOtherFormOfANewNameIsLookedUp) {
  // An entry that the listing did not hold, in the other form of a new name.
  TempDirectory folder;
  folder.WriteFile("a.txt", "A");
  const PosixCalls calls = FormsCalls();
  PosixFileSystem fs("tesmar", calls);
  Enter(fs, folder);
  // The listing held only ASCII, so nothing was asked and forms count as kept apart for now.
  ASSERT_FALSE(fs.TakesFormsAsOne());
  // The decomposed file is created after listing, so it is absent from the listing.
  folder.WriteFile(kDecomposed, "late");
  gLookedUp.clear();
  EXPECT_FALSE(fs.FactsOfNewName(u"b.txt").problem);
  EXPECT_TRUE(gLookedUp.empty());  // an ASCII name is never looked up
  // Asking about the composed new name finds the late decomposed entry. From that, fs learns that
  // the folder takes both forms as one.
  EXPECT_FALSE(fs.FactsOfNewName(kComposedText).problem);
  EXPECT_TRUE(fs.TakesFormsAsOne());
  // Once learned, the two forms give the same name key.
  EXPECT_EQ(fs.NameKey(kComposedText), fs.NameKey(kDecomposedText));
  // Asked once: the next name is not looked up again.
  gLookedUp.clear();
  EXPECT_FALSE(fs.FactsOfNewName(u"\u00E9t\u00E9.txt").problem);
  EXPECT_TRUE(gLookedUp.empty());
}

// Each case lists the entries that stay, the planned renames and the expected conflict reasons,
// for a folder that either takes forms as one or keeps them apart.
TEST_F(FormsFolderTest, NamesCompareInOneFormAndFoldedWhereTheFolderFoldsToo) {
  const struct {
    const char* what;
    Folder folder;
    Listing staying;
    std::vector<PlannedRename> plan;
    std::vector<ConflictReason> reasons;
  } cases[] = {
      {"two new names in two forms", Folder::StoresGivenForm, {},
       {{u"a.txt", kComposedText}, {u"b.txt", kDecomposedText}},
       {ConflictReason::SameNewName, ConflictReason::SameNewName}},
      {"a new name in the form of an entry that stays", Folder::StoresGivenForm, {kComposedText},
       {{u"b.txt", kDecomposedText}}, {ConflictReason::NameTaken}},
      {"a change of form alone", Folder::StoresGivenForm, {}, {{kComposedText, kDecomposedText}}, {}},
      {"apart, two forms are two names", Folder::KeepsFormsApart, {kComposedText},
       {{u"a.txt", u"\u00E9t\u00E9.txt"}, {u"b.txt", u"e\u0301te\u0301.txt"}, {u"c.txt", kDecomposedText}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gFolder = c.folder;
    TempDirectory folder;
    // The probe is a listed non-ASCII name, so the listing can ask the folder about forms.
    folder.WriteFile(kComposed, "probe");  // a name to ask the folder by
    for (const Name& name : c.staying) folder.WriteFile(*EncodeName(name.ToText()), "s");
    for (const PlannedRename& rename : c.plan) folder.WriteFile(*EncodeName(rename.oldName.ToText()), "r");
    const PosixCalls calls = FormsCalls();
    PosixFileSystem fs("tesmar", calls);
    Enter(fs, folder);
    ASSERT_EQ(fs.TakesFormsAsOne(), c.folder != Folder::KeepsFormsApart);
    const CheckedPlan checked = CheckPlan(c.staying, c.plan, fs);
    std::vector<ConflictReason> reasons;
    for (const Conflict& conflict : checked.conflicts) reasons.push_back(conflict.reason);
    EXPECT_EQ(reasons, c.reasons);
    // Any conflict empties the order, so nothing is renamed. Without conflicts, every planned
    // rename is ordered.
    EXPECT_EQ(checked.order.size(), c.reasons.empty() ? c.plan.size() : 0u);
  }
}

// A folder that folds A to Z as well: one key for case and form.
int FoldingFormsFstatat(int fd, const char* name, struct stat* status, int flags) {
  // This folder lowercases A to Z before applying FolderKey, so one key covers case and form. It
  // matches regardless of gFolder and records no lookups.
  if (fd == AT_FDCWD || *name == '\0') return ::fstatat(fd, name, status, flags);
  DIR* listing = ::fdopendir(::openat(fd, ".", O_RDONLY | O_DIRECTORY));
  std::string found = name;
  const auto key = [](std::string text) {
    for (char& byte : text) byte = byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
    return FolderKey(text);
  };
  while (const dirent* entry = ::readdir(listing)) {
    // An entry that matches the key redirects the query to that stored name. Otherwise the name is
    // asked about as given.
    if (key(entry->d_name) == key(name)) found = entry->d_name;
  }
  ::closedir(listing);
  return ::fstatat(fd, found.c_str(), status, flags);
}

TEST_F(FormsFolderTest, AFolderThatFoldsCaseTooHasOneKeyForBoth) {
  TempDirectory folder;
  folder.WriteFile("Listed.txt", "L");
  folder.WriteFile(kComposed, "C");
  PosixCalls calls = PosixCalls::System();
  calls.fstatat = &FoldingFormsFstatat;
  PosixFileSystem fs("tesmar", calls);
  Enter(fs, folder);
  ASSERT_TRUE(fs.FoldsCase());
  ASSERT_TRUE(fs.TakesFormsAsOne());
  // Upper case with composed é and lower case with decomposed é give one key. So does the new
  // name's facts key.
  EXPECT_EQ(fs.NameKey(u"CAF\u00E9.TXT"), fs.NameKey(u"cafe\u0301.txt"));
  EXPECT_EQ(fs.FactsOfNewName(u"Cafe\u0301.txt").key, fs.NameKey(kComposedText));
}

TEST_F(FormsFolderTest, AChangeOfFormAloneIsMadeInTwoSteps) {
  const struct {
    const char* what;
    Folder folder;
    Text oldName;
    Text newName;
    int renames;
    std::string stored;
    bool keptAsStored;
  } cases[] = {
      {"NFC to NFD", Folder::StoresGivenForm, kComposedText, kDecomposedText, 2, kDecomposed, false},
      {"NFD to NFC", Folder::StoresGivenForm, kDecomposedText, kComposedText, 2, kComposed, false},
      {"NFD to NFC, kept as NFD", Folder::KeepsOwnForm, kDecomposedText, kComposedText, 2, kDecomposed, true},
      {"another name", Folder::StoresGivenForm, kComposedText, u"th\u00E9.txt", 1, "th\xC3\xA9.txt", false},
      {"a folder that keeps forms apart", Folder::KeepsFormsApart, kComposedText, kDecomposedText, 1, kDecomposed,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gFolder = c.folder;
    TempDirectory folder;
    folder.WriteFile(*EncodeName(c.oldName), "x");
    const PosixCalls calls = FormsCalls();
    PosixFileSystem fs("tesmar", calls);
    Enter(fs, folder);
    gRenames = 0;
    // A change of form alone is made in two renames, because the one-step rename onto the other
    // form is refused. An unrelated name, or a folder that keeps forms apart, takes one rename.
    EXPECT_EQ(fs.Rename(c.oldName, c.newName), std::nullopt);
    EXPECT_EQ(gRenames, c.renames);
    // No entry is left under an intermediate name.
    EXPECT_EQ(fs.StrandedName(), u"");
    // The snapshot shows the bytes stored on disk, so a folder keeping its own form still holds
    // the decomposed name after renaming to composed.
    EXPECT_EQ(folder.Snapshot(), (Snapshot{{c.stored, "x"}}));
    EXPECT_EQ(fs.KeepsOwnForm(), c.keptAsStored);
    EXPECT_EQ(fs.StoredNamesKept(), c.keptAsStored ? 1u : 0u);
    // Once the folder is known to keep its own form, a change of form alone
    // is no change to the check.
    EXPECT_EQ(fs.IsSameEntry(c.oldName, c.newName), c.renames == 2 && !c.keptAsStored);
    // A name kept as stored is not another spelling.
    EXPECT_TRUE(fs.UnstoredSpellings().empty());
  }
}

struct CliRun {
  int status;
  std::string out;
  std::string err;
};

// Parses the arguments, expecting no parse error. It then enters the folder with the same hooks a
// real run installs and runs the command line on it.
CliRun RunIn(const TempDirectory& folder, const std::vector<std::string>& arguments, const PosixCalls& calls) {
  const cli::ParseResult parsed = cli::ParseCommandLine(arguments);
  EXPECT_EQ(parsed.error, "");
  PosixFileSystem fs("tesmar", calls);
  EXPECT_EQ(fs.Enter(folder.path().string()), 0);
  fs.GuessOneNameBy(&cli::SameBySimpleFolding);  // as every folder of a run
  fs.TellFormsBy(&cli::NameInCanonicalForm);
  cli::StringOutput out;
  cli::StringOutput err;
  const int status = cli::RunTesmar(parsed.commandLine, fs, out, err);
  return {status, out.text, err.text};
}

TEST_F(FormsFolderTest, ARunChangesTheFormOfEachNameWhereTheFolderStoresIt) {
  // The find/replace turns each composed é into the decomposed form. The new names are thus the
  // other form of the old ones.
  for (const Folder kind : {Folder::StoresGivenForm, Folder::KeepsFormsApart}) {
    SCOPED_TRACE(static_cast<int>(kind));
    gFolder = kind;
    TempDirectory folder;
    folder.WriteFile(kComposed, "1");
    folder.WriteFile("th\xC3\xA9.txt", "2");
    gRenames = 0;
    const CliRun run = RunIn(folder, {"--find", "\xC3\xA9", "--replace", "e\xCC\x81"}, FormsCalls());
    EXPECT_EQ(run.status, cli::kDone) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(folder.Snapshot(), (Snapshot{{kDecomposed, "1"}, {"the\xCC\x81.txt", "2"}}));
    // A folder that stores the given form takes two renames per entry. A folder that keeps forms
    // apart takes one per entry.
    EXPECT_EQ(gRenames, kind == Folder::StoresGivenForm ? 4 : 2);
  }
}

TEST_F(FormsFolderTest, AFolderThatKeepsItsOwnFormLeavesTheNamesAndSaysSo) {
  gFolder = Folder::KeepsOwnForm;
  TempDirectory folder;
  folder.WriteFile(kDecomposed, "1");
  folder.WriteFile("the\xCC\x81.txt", "2");
  folder.WriteFile("plain.txt", "3");
  // -v writes the folder's findings to standard error.
  const CliRun run =
      RunIn(folder, {"-v", "--find", "e\xCC\x81", "--replace", "\xC3\xA9"}, FormsCalls());
  EXPECT_EQ(run.status, cli::kDone) << run.err;
  EXPECT_EQ(run.out, "") << run.err;
  // The first change of form is tried and read back; the other is not made.
  EXPECT_EQ(gRenames, 2);
  EXPECT_NE(run.err.find("the folder keeps its own Unicode form of the name"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("keeps its own Unicode form of names: 2 entries whose new names change the form alone "
                         "keep their names"),
            std::string::npos)
      << run.err;
  // No entry is reported as stranded under another name.
  EXPECT_EQ(run.err.find("under exactly that name"), std::string::npos) << run.err;
  // Nothing left under a temporary name.
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{kDecomposed, "1"}, {"plain.txt", "3"}, {"the\xCC\x81.txt", "2"}}));

  // The same as records: each entry kept for its reason, none renamed.
  const CliRun json = RunIn(folder, {"--json", "-v", "--find", "e\xCC\x81", "--replace", "\xC3\xA9"}, FormsCalls());
  EXPECT_EQ(json.status, cli::kDone) << json.out;
  // The JSON records show each affected entry as kept for reason own-form, and none as renamed.
  EXPECT_NE(json.out.find(R"("status":"kept","reason":"own-form")"), std::string::npos) << json.out;
  EXPECT_EQ(json.out.find(R"("status":"renamed")"), std::string::npos) << json.out;
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{kDecomposed, "1"}, {"plain.txt", "3"}, {"the\xCC\x81.txt", "2"}}));
}

// The folders here keep two forms apart: the program asks them and renames
// as ever, a change of form in one rename, onto a name of its own.
TEST(FormsFolderProcess, AFolderThatKeepsFormsApartRenamesAsBefore) {
  const struct {
    const char* what;
    Snapshot before;
    int status;
    Snapshot after;
  } cases[] = {
      {"a change of form", {{kComposed, "1"}, {"plain.txt", "2"}}, cli::kDone, {{kDecomposed, "1"}, {"plain.txt", "2"}}},
      {"the other form is an entry of its own", {{kComposed, "1"}, {kDecomposed, "2"}}, cli::kConflicts,
       {{kComposed, "1"}, {kDecomposed, "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory folder;
    for (const auto& [name, contents] : c.before) folder.WriteFile(name, contents);
    const testing::ProcessResult result =
        testing::RunProcess(TESMAR_PROGRAM, {"--no-journal", "--find", "\xC3\xA9", "--replace", "e\xCC\x81"},
                            folder.path().string());
    // The conflict case's status is kConflicts: both forms are entries of their own, and the old
    // composed name would take the other entry's name.
    EXPECT_EQ(result.exitStatus, c.status) << result.err;
    EXPECT_EQ(folder.Snapshot(), c.after);
  }
}

}  // namespace
}  // namespace tesmar
