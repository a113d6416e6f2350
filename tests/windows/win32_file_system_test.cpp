/*
 * Exercises Win32FileSystem against real folders under the system's temporary folder: listing, the
 * current directory and own file name, path joining, renames that never overwrite, failure codes
 * and kinds, and whole RunBatchRename runs. TempFolder makes a fresh folder per test and deletes
 * it with its contents at scope end, and Snapshot reads back names and contents so outcomes are
 * compared as data. CurrentDirectoryScope switches the process's current directory for the
 * default-constructed file system, which works on that directory, and restores it afterwards.
 */
#include "tesmar/win32_file_system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tesmar/batch_rename.h"

namespace tesmar {
namespace {

namespace fs = std::filesystem;

// A real folder under the system's temporary folder, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // The process id, tick count and per-process counter together keep folders apart within one
    // run and across runs side by side.
    path_ = fs::path(base) / (L"tesmar-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++count_));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  Text Path() const { return FromWide(path_.wstring()); }
  void Write(const std::wstring& name, const std::string& contents) const {
    std::ofstream(path_ / name, std::ios::binary) << contents;
  }
  // name -> contents ("/" for a folder).
  std::map<std::wstring, std::string> Snapshot() const {
    std::map<std::wstring, std::string> result;
    for (const auto& entry : fs::directory_iterator(path_)) {
      if (entry.is_directory()) {
        result[entry.path().filename().wstring()] = "/";
      } else {
        std::ostringstream contents;
        contents << std::ifstream(entry.path(), std::ios::binary).rdbuf();
        result[entry.path().filename().wstring()] = contents.str();
      }
    }
    return result;
  }

 private:
  static inline int count_ = 0;
  fs::path path_;
};

// Runs with the current directory set to a folder, as the dialog does.
class CurrentDirectoryScope {
 public:
  explicit CurrentDirectoryScope(const Text& directory) {
    GetCurrentDirectoryW(MAX_PATH, saved_);
    SetCurrentDirectoryW(ToWide(directory).c_str());
  }
  // Runs even when an ASSERT ends the test early, so later tests see the old directory again.
  ~CurrentDirectoryScope() { SetCurrentDirectoryW(saved_); }
  CurrentDirectoryScope(const CurrentDirectoryScope&) = delete;
  CurrentDirectoryScope& operator=(const CurrentDirectoryScope&) = delete;

 private:
  wchar_t saved_[MAX_PATH] = {};
};

TEST(Win32FileSystem, ListsEveryEntryIncludingDotsHiddenAndFolders) {
  TempFolder folder;
  folder.Write(L"a.txt", "A");
  folder.Write(L"隐藏.dat", "H");
  // Hidden and system attributes prove the listing filters nothing by attribute.
  SetFileAttributesW((fs::path(ToWide(folder.Path())) / L"隐藏.dat").c_str(),
                     FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  fs::create_directory(fs::path(ToWide(folder.Path())) / L"my.folder");

  Win32FileSystem fileSystem(folder.Path());
  const auto entries = fileSystem.ListEntries();
  ASSERT_TRUE(entries);
  std::multiset<Text> names;
  for (const Name& name : *entries) names.insert(name.ToText());
  // A multiset so a repeated name would show; the raw listing includes "." and "..".
  EXPECT_EQ(names, (std::multiset<Text>{u".", u"..", u"a.txt", u"隐藏.dat", u"my.folder"}));
}

TEST(Win32FileSystem, ListingAMissingFolderIsNoListing) {
  TempFolder folder;
  Win32FileSystem fileSystem(Concat(folder.Path(), u"\\absent"));
  // A missing folder gives no listing at all, not an empty one.
  EXPECT_FALSE(fileSystem.ListEntries());
}

TEST(Win32FileSystem, CurrentDirectoryAndOwnFileName) {
  TempFolder folder;
  CurrentDirectoryScope scope(folder.Path());
  Win32FileSystem fileSystem;
  const auto directory = fileSystem.FolderPath();
  ASSERT_TRUE(directory);
  EXPECT_TRUE(fs::equivalent(fs::path(ToWide(*directory)), fs::path(ToWide(folder.Path()))));
  EXPECT_EQ(fileSystem.OwnFileName(), u"tesmar_windows_tests.exe");
}

TEST(Win32FileSystem, JoinsWithOneSeparatorAlsoAtADriveRoot) {
  Win32FileSystem fileSystem;
  // No doubled separator when the folder already ends in one, as at a drive or share root.
  EXPECT_EQ(fileSystem.JoinPath(u"C:\\", u"a.txt"), u"C:\\a.txt");
  EXPECT_EQ(fileSystem.JoinPath(u"C:\\work", u"a.txt"), u"C:\\work\\a.txt");
  EXPECT_EQ(fileSystem.JoinPath(u"\\\\server\\share\\", u"a"), u"\\\\server\\share\\a");
  EXPECT_TRUE(fileSystem.IsPathSeparator(u'\\'));
  EXPECT_TRUE(fileSystem.IsPathSeparator(u'/'));
  EXPECT_FALSE(fileSystem.IsPathSeparator(u':'));
  EXPECT_EQ(fileSystem.InvalidNameError().code, 123);
  EXPECT_EQ(fileSystem.InvalidNameError().kind, FailureKind::BadPath);
}

TEST(Win32FileSystem, RenamesInPlaceAndNeverReplaces) {
  TempFolder folder;
  folder.Write(L"a.txt", "first");
  folder.Write(L"b.txt", "second");
  Win32FileSystem fileSystem(folder.Path());

  // Success comes back as an empty result; only a failure carries an error.
  EXPECT_FALSE(fileSystem.Rename(u"a.txt", u"c.txt"));
  const auto taken = fileSystem.Rename(u"c.txt", u"b.txt");
  ASSERT_TRUE(taken);
  // Either system code is accepted; both map to AccessDenied, and b.txt keeps its contents.
  EXPECT_TRUE(taken->code == ERROR_ALREADY_EXISTS || taken->code == ERROR_FILE_EXISTS)
      << taken->code;
  EXPECT_EQ(taken->kind, FailureKind::AccessDenied);
  EXPECT_EQ(folder.Snapshot(),
            (std::map<std::wstring, std::string>{{L"b.txt", "second"}, {L"c.txt", "first"}}));
}

// The error codes that reach the message texts.
TEST(Win32FileSystem, FailuresCarryTheSystemCodeAndItsKind) {
  TempFolder folder;
  folder.Write(L"a.txt", "A");
  Win32FileSystem fileSystem(folder.Path());
  struct Case {
    const char16_t* oldName;
    const char16_t* newName;
    FailureKind kind;
  };
  const Case cases[] = {
      {u"missing.txt", u"x.txt", FailureKind::NotFound},
      {u"a.txt", u"a?.txt", FailureKind::BadPath},
      {u"a.txt", u"a<b>.txt", FailureKind::BadPath},
  };
  for (const Case& c : cases) {
    // Narrows each char16_t to char, which keeps these ASCII names readable.
    SCOPED_TRACE(std::string(c.newName, c.newName + std::char_traits<char16_t>::length(c.newName)));
    const auto error = fileSystem.Rename(c.oldName, c.newName);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, c.kind) << error->code;
    EXPECT_EQ(error->kind, FailureKindFromWindowsCode(static_cast<DWORD>(error->code)));
  }
  // None of the failed renames changed the folder.
  EXPECT_EQ(folder.Snapshot(), (std::map<std::wstring, std::string>{{L"a.txt", "A"}}));
}

TEST(Win32FileSystem, ARunOnTheCurrentDirectoryRenamesAndLogs) {
  TempFolder folder;
  folder.Write(L"a.txt", "A");
  folder.Write(L"b.txt", "B");
  folder.Write(L"ab", "short");
  CurrentDirectoryScope scope(folder.Path());
  Win32FileSystem fileSystem;
  RenameOptions options;
  options.prefix = u"x_";

  const BatchResult result = RunBatchRename(options, fileSystem);
  EXPECT_FALSE(result.failure);
  EXPECT_EQ(result.renamed.size(), 2u);
  EXPECT_NE(result.text.find(LogLine(u"a.txt", u"x_a.txt")), Text::npos);
  EXPECT_NE(result.text.find(LogLine(u"b.txt", u"x_b.txt")), Text::npos);
  // With only a prefix set, ab is left as it was, and the renamed files keep their contents.
  EXPECT_EQ(folder.Snapshot(), (std::map<std::wstring, std::string>{
                                   {L"ab", "short"}, {L"x_a.txt", "A"}, {L"x_b.txt", "B"}}));
}

TEST(Win32FileSystem, ATakenNameStopsTheRunAndKeepsEarlierRenames) {
  TempFolder folder;
  folder.Write(L"a.txt", "A");
  folder.Write(L"b.txt", "B");
  folder.Write(L"x_b.txt", "taken");
  CurrentDirectoryScope scope(folder.Path());
  Win32FileSystem fileSystem;
  RenameOptions options;
  options.prefix = u"x_";

  const BatchResult result = RunBatchRename(options, fileSystem);
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failure->oldName, u"b.txt");
  // The message is the AccessDenied text with the full path, built from the current folder and the
  // old name.
  EXPECT_EQ(result.failure->Message(),
            Concat(Concat(u"拒绝访问 ", fileSystem.JoinPath(*fileSystem.FolderPath(), u"b.txt")),
                   u"。"));
  const auto snapshot = folder.Snapshot();
  EXPECT_EQ(snapshot.at(L"x_b.txt"), "taken");
  EXPECT_EQ(snapshot.at(L"b.txt"), "B");
  // Whether a.txt came first depends on the listing order; the log says.
  if (snapshot.count(L"x_a.txt")) {
    EXPECT_EQ(result.text, LogLine(u"a.txt", u"x_a.txt"));
  } else {
    EXPECT_EQ(result.text, u"");
  }
}

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Only Wine's ntdll exports this function, so its presence tells the two apart.
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(Win32FileSystem, ACaseChangeAloneIsARename) {
  TempFolder folder;
  folder.Write(L"Report.PDF", "R");
  Win32FileSystem fileSystem(folder.Path());
  // A name differing only in letter case counts as a rename and returns no error.
  EXPECT_FALSE(fileSystem.Rename(u"Report.PDF", u"Report.pdf"));
  const auto snapshot = folder.Snapshot();
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(snapshot.begin()->second, "R");
  // Wine reports success but keeps the old letter case on a Unix file system.
  if (!RunningUnderWine()) EXPECT_EQ(snapshot.begin()->first, L"Report.pdf");
}

}  // namespace
}  // namespace tesmar
