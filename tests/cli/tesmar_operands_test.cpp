// tesmar over entries named on the command line or by --files-from, with
// --json and --verbose, run as a process on real temporary folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "memory_file_system.h"
#include "process.h"
#include "run.h"
#include "temp_directory.h"
#include "tesmar_process.h"

namespace {

using tesmar::testing::ProcessResult;
using tesmar::testing::RunProcess;
using tesmar::testing::SnapshotOf;
using tesmar::testing::TempDirectory;
using tesmar::testing::SortedLines;
using tesmar::testing::Tesmar;
using Snapshot = std::map<std::string, std::string>;

// Used where the process must run from another folder or under /bin/sh, so it is passed to
// RunProcess directly.
const std::string kTesmar = TESMAR_PROGRAM;

// A folder with a subfolder of photos and one of notes, every file with
// contents of its own.
void FillCameraFolder(const TempDirectory& folder) {
  // x_b.jpg is there so that --prefix x_ on b.jpg runs into a name that stays, and keep.txt is the
  // plain file that the trailing-slash cases name.
  folder.WriteFile("a.jpg", "a");
  folder.WriteFile("b.jpg", "b");
  folder.WriteFile("x_b.jpg", "taken");
  folder.WriteFile("keep.txt", "keep");
  folder.MakeDirectory("photos");
  folder.WriteFile("photos/IMG_1.jpg", "p1");
  folder.WriteFile("photos/IMG_2.jpg", "p2");
  folder.MakeDirectory("notes");
  folder.WriteFile("notes/n.txt", "n");
}

// Here out and err are compared whole and in order, unlike the sorted lines of the other tests.
// top is the folder itself and photos its subfolder.
struct OperandCase {
  const char* what;
  std::vector<std::string> arguments;
  int status;
  std::string out;
  std::string err;
  Snapshot top;
  Snapshot photos;
};

// A subfolder shows in a snapshot with "/" as its contents.
const Snapshot kTop = {{"a.jpg", "a"}, {"b.jpg", "b"}, {"x_b.jpg", "taken"}, {"keep.txt", "keep"},
                       {"photos", "/"}, {"notes", "/"}};
const Snapshot kPhotos = {{"IMG_1.jpg", "p1"}, {"IMG_2.jpg", "p2"}};

TEST(TesmarOperands, OnlyTheNamedEntriesAreRenamedEachInItsOwnFolder) {
  // Status 4 is a conflict, 3 an entry or folder that cannot be found, and 2 bad usage. In every
  // failing case no entry is renamed. In the "two paths" case the same entry is renamed only once,
  // and in the escaped case the escape byte and line feed appear as \x1B and \x0A.
  const std::vector<OperandCase> cases = {
      {"an entry here and one in a subfolder",
       {"--prefix", "x_", "a.jpg", "photos/IMG_2.jpg"},
       0,
       "renamed  a.jpg -> x_a.jpg\nrenamed  photos/IMG_2.jpg -> photos/x_IMG_2.jpg\n",
       "",
       {{"x_a.jpg", "a"}, {"b.jpg", "b"}, {"x_b.jpg", "taken"}, {"keep.txt", "keep"}, {"photos", "/"},
        {"notes", "/"}},
       {{"IMG_1.jpg", "p1"}, {"x_IMG_2.jpg", "p2"}}},
      {"options after the operands, the same entry twice by two paths",
       {"photos/IMG_1.jpg", "./photos//IMG_1.jpg", "--suffix", "_s"},
       0,
       "renamed  photos/IMG_1.jpg -> photos/IMG_1_s.jpg\n",
       "",
       kTop,
       {{"IMG_1_s.jpg", "p1"}, {"IMG_2.jpg", "p2"}}},
      {"an entry not named still holds its name",
       {"--prefix", "x_", "b.jpg"},
       4,
       "",
       "tesmar: 'b.jpg' -> 'x_b.jpg': the new name is taken by an entry that is not renamed\n"
       "tesmar: 1 conflict; nothing was renamed\n",
       kTop,
       kPhotos},
      {"a conflict in one folder stops every folder",
       {"--prefix", "x_", "photos/IMG_1.jpg", "b.jpg"},
       4,
       "",
       "tesmar: 'b.jpg' -> 'x_b.jpg': the new name is taken by an entry that is not renamed\n"
       "tesmar: 1 conflict; nothing was renamed\n",
       kTop,
       kPhotos},
      {"an operand that names no entry",
       {"--prefix", "x_", "a.jpg", "photos/IMG_9.jpg"},
       3,
       "",
       "tesmar: cannot find 'photos/IMG_9.jpg': No such file or directory\n"
       "tesmar: an entry named on the command line is not there; nothing was renamed\n",
       kTop,
       kPhotos},
      {"a folder that is not there",
       {"--prefix", "x_", "a.jpg", "albums/IMG_1.jpg"},
       3,
       "",
       "tesmar: cannot enter the directory 'albums': No such file or directory\n",
       kTop,
       kPhotos},
      {"a trailing slash names the entry itself",
       {"--dialog-rules", "--suffix", "_old", "photos/"},
       0,
       "Nothing to rename.\n",  // the dialog's rules: a name without a full stop has no base name
       "",
       kTop,
       kPhotos},
      {"a trailing slash after a file is refused, and nothing is renamed",
       {"--prefix", "x_", "a.jpg", "keep.txt/"},
       3,
       "",
       "tesmar: cannot find 'keep.txt/': Not a directory\n",
       kTop,
       kPhotos},
      {"a trailing slash after a file in a subfolder, in a dry run",
       {"--dry-run", "--prefix", "x_", "photos/IMG_1.jpg//", "a.jpg"},
       3,
       "",
       "tesmar: cannot find 'photos/IMG_1.jpg//': Not a directory\n",
       kTop,
       kPhotos},
      {"'..' names no entry",
       {"--prefix", "x_", "a.jpg", "photos/.."},
       2,
       "",
       "tesmar: 'photos/..' names no entry that can be renamed (it ends in '..')\n"
       "Try 'tesmar --help' for more information.\n",
       kTop,
       kPhotos},
      {"an operand that names no entry is shown escaped",
       {"--prefix", "x_", "a\x1B[2J\n/.."},
       2,
       "",
       "tesmar: 'a\\x1B[2J\\x0A/..' names no entry that can be renamed (it ends in '..')\n"
       "Try 'tesmar --help' for more information.\n",
       kTop,
       kPhotos},
      {"an empty operand",
       {"--prefix", "x_", ""},
       2,
       "",
       "tesmar: an empty ENTRY names no entry\nTry 'tesmar --help' for more information.\n",
       kTop,
       kPhotos},
  };
  // Each case starts from a fresh copy of the camera folder.
  for (const OperandCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory folder;
    FillCameraFolder(folder);
    const ProcessResult result = Tesmar(folder, c.arguments);
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(folder.Snapshot(), c.top);
    EXPECT_EQ(SnapshotOf(folder.path() / "photos"), c.photos);
    // No case names anything in notes, so it must be unchanged after every case.
    EXPECT_EQ(SnapshotOf(folder.path() / "notes"), (Snapshot{{"n.txt", "n"}}));
  }
}

TEST(TesmarOperands, ATrailingSlashNamesAFolderOrALinkToOne) {
  TempDirectory folder;
  folder.MakeDirectory("old.d");
  folder.WriteFile("old.d/inside.txt", "i");
  std::filesystem::create_directory_symlink("old.d", folder.path() / "link.d");
  // A trailing slash, even a doubled one, names the folder or link itself. The link is renamed,
  // not the folder it points to.
  const ProcessResult result = Tesmar(folder, {"--prefix", "x_", "old.d/", "link.d//"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "renamed  link.d -> x_link.d\nrenamed  old.d -> x_old.d\n");
  EXPECT_EQ(SnapshotOf(folder.path() / "x_old.d"), (Snapshot{{"inside.txt", "i"}}));
  // Only the two renamed entries remain at the top.
  EXPECT_EQ(folder.Snapshot().size(), 2u);
  // The link's text is unchanged, so it still reads old.d even though that folder is now x_old.d.
  EXPECT_EQ(std::filesystem::read_symlink(folder.path() / "x_link.d"), "old.d");
}

TEST(TesmarOperands, ATrailingSlashAfterALinkToAFileIsRefused) {
  TempDirectory folder;
  FillCameraFolder(folder);
  std::filesystem::create_symlink("keep.txt", folder.path() / "link.txt");
  TempDirectory elsewhere;
  // With -C the operands are taken from the folder, while the process runs from an empty one.
  const ProcessResult result = RunProcess(kTesmar, {"-C", folder.path().string(), "--prefix", "x_", "a.jpg", "link.txt/"},
                                          elsewhere.path().string());
  // a.jpg is not renamed either: one refused operand stops the run.
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "tesmar: cannot find 'link.txt/': Not a directory\n");
  const Snapshot top = folder.Snapshot();
  EXPECT_EQ(top.count("a.jpg"), 1u);
  EXPECT_EQ(top.count("link.txt"), 1u);
  EXPECT_EQ(top.count("x_a.jpg"), 0u);
}

TEST(TesmarOperands, FilesFromRefusesATrailingSlashAfterAFile) {
  TempDirectory folder;
  FillCameraFolder(folder);
  folder.WriteFile("list", "a.jpg\nb.jpg/\n");
  // A name read from --files-from is refused on a trailing slash just as an operand is.
  const ProcessResult result = Tesmar(folder, {"--files-from", "list", "--prefix", "y_"});
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "tesmar: cannot find 'b.jpg/': Not a directory\n");
  Snapshot expected = kTop;
  // The list file itself is part of the folder and must be left as it was.
  expected["list"] = "a.jpg\nb.jpg/\n";
  EXPECT_EQ(folder.Snapshot(), expected);
}

TEST(TesmarOperands, RelativeOperandsAreTakenFromTheDirectoryOption) {
  TempDirectory folder;
  FillCameraFolder(folder);
  TempDirectory elsewhere;
  const ProcessResult result =
      RunProcess(kTesmar, {"-C", folder.path().string(), "--prefix", "x_", "photos/IMG_1.jpg", "a.jpg"},
                 elsewhere.path().string());
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // out is compared whole, so the lines here follow the order of the operands.
  EXPECT_EQ(result.out, "renamed  photos/IMG_1.jpg -> photos/x_IMG_1.jpg\nrenamed  a.jpg -> x_a.jpg\n");
  EXPECT_EQ(SnapshotOf(folder.path() / "photos"), (Snapshot{{"x_IMG_1.jpg", "p1"}, {"IMG_2.jpg", "p2"}}));
  EXPECT_EQ(folder.Snapshot().count("x_a.jpg"), 1u);
  // Nothing is written to the directory the process was started in.
  EXPECT_TRUE(elsewhere.Snapshot().empty());
}

// Names that a line-based list cannot carry, and bytes that are not UTF-8.
const std::vector<std::string> kHostileNames = {"two words.jpg", "line\nbreak.jpg", "\xFF\xFE.jpg",
                                                "-starts-like-an-option.jpg"};

TEST(TesmarOperands, FilesFromWithNulSeparatorsTakesAnyName) {
  TempDirectory folder;
  std::string list;
  for (const std::string& name : kHostileNames) {
    folder.WriteFile(name, name);
    // Each name is ended by a NUL, so names with a space or a line feed come through whole.
    list += name + '\0';
  }
  folder.WriteFile("untouched.jpg", "u");
  {
    // The stream is opened in binary and closed at the end of this block, before the program reads
    // the list.
    std::ofstream(folder.path() / "list", std::ios::binary) << list;
  }
  const ProcessResult result = Tesmar(folder, {"-0", "--files-from", "list", "--prefix", "n_"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  Snapshot expected = {{"untouched.jpg", "u"}, {"list", list}};
  for (const std::string& name : kHostileNames) expected["n_" + name] = name;
  EXPECT_EQ(folder.Snapshot(), expected);
  // There is one line feed per renamed entry. The name holding a line feed must therefore be
  // printed escaped, or the count would be one more.
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), static_cast<long>(kHostileNames.size()));
}

TEST(TesmarOperands, FilesFromStandardInputOneALine) {
  TempDirectory folder;
  folder.WriteFile("a b.JPG", "1");
  folder.WriteFile("c.JPG", "2");
  folder.WriteFile("d.JPG", "3");
  const ProcessResult result =
      RunProcess("/bin/sh", {"-c", "printf 'a b.JPG\\n\\nc.JPG\\n' | \"$0\" --files-from - --case lower-ext", kTesmar},
                 folder.path().string());
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a b.jpg", "1"}, {"c.jpg", "2"}, {"d.JPG", "3"}}));
}

TEST(TesmarOperands, AnEmptyListRenamesNothingNotTheWholeFolder) {
  TempDirectory folder;
  folder.WriteFile("a.jpg", "a");
  folder.WriteFile("empty", "");
  // An empty list names no entries, so nothing is renamed and the status is 0.
  const ProcessResult result = Tesmar(folder, {"--files-from", "empty", "--prefix", "x_"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "Nothing to rename.\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a.jpg", "a"}, {"empty", ""}}));

  const ProcessResult unreadable = Tesmar(folder, {"--files-from", "missing", "--prefix", "x_"});
  // An unreadable list is a usage error with status 2, and nothing is renamed.
  EXPECT_EQ(unreadable.exitStatus, 2);
  EXPECT_EQ(unreadable.err, "tesmar: cannot read the names of --files-from 'missing': No such file or directory\n");
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a.jpg", "a"}, {"empty", ""}}));
}

TEST(TesmarOperands, TenThousandOperandsAndHundredsOfFolders) {
  TempDirectory folder;
  std::vector<std::string> arguments = {"--prefix", "n_"};
  for (int i = 0; i < 10000; ++i) {
    const std::string name = "f" + std::to_string(i) + ".dat";
    folder.WriteFile(name, std::to_string(i));
    arguments.push_back(name);
  }
  // All 10,000 names are passed as operands of one process.
  const ProcessResult many = Tesmar(folder, arguments);
  EXPECT_EQ(many.exitStatus, 0) << many.err;
  const Snapshot after = folder.Snapshot();
  EXPECT_EQ(after.size(), 10000u);
  // The last file keeps its own contents, so the renames stayed in order with their files.
  EXPECT_EQ(after.at("n_f9999.dat"), "9999");

  // More folders than the soft limit of open files: each is held open once.
  TempDirectory tree;
  std::string list;
  for (int i = 0; i < 300; ++i) {
    const std::string sub = "d" + std::to_string(i);
    tree.MakeDirectory(sub);
    tree.WriteFile(sub + "/a.txt", sub);
    list += sub + "/a.txt\n";
  }
  {
    std::ofstream(tree.path() / "list") << list;
  }
  const ProcessResult folders = RunProcess(
      "/bin/sh", {"-c", "ulimit -Sn 64 && exec \"$0\" --files-from list --prefix x_", kTesmar}, tree.path().string());
  EXPECT_EQ(folders.exitStatus, 0) << folders.err;
  // Both the first and the last folder of the list were renamed.
  EXPECT_EQ(SnapshotOf(tree.path() / "d299"), (Snapshot{{"x_a.txt", "d299"}}));
  EXPECT_EQ(SnapshotOf(tree.path() / "d0"), (Snapshot{{"x_a.txt", "d0"}}));
}

// The text is split by hand, not with getline, so that a last record without a line feed is
// caught. The loop stops at the last line feed, and start must then equal the text's length.
std::vector<nlohmann::json> JsonLines(const std::string& out) {
  std::vector<nlohmann::json> records;
  std::size_t start = 0;
  for (std::size_t end = out.find('\n'); end != std::string::npos; end = out.find('\n', start)) {
    records.push_back(nlohmann::json::parse(out.substr(start, end - start)));
    start = end + 1;
  }
  EXPECT_EQ(start, out.size()) << "the last record ends with a line feed";
  return records;
}

TEST(TesmarJson, EveryRecordOfARunIsOneJsonLine) {
  TempDirectory folder;
  folder.WriteFile("a.txt", "a");
  // A name that is not UTF-8. Its record shows U+FFFD in "old" and adds "old_bytes" with the raw
  // bytes in hex. The UTF-8 name a.txt has no such fields.
  folder.WriteFile("b\xFF.txt", "b");
  const ProcessResult result = Tesmar(folder, {"--json", "--prefix", "x_"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  std::vector<nlohmann::json> records = JsonLines(result.out);
  ASSERT_EQ(records.size(), 3u);
  // The summary stays last and only the records before it are sorted by their old names.
  std::sort(records.begin(), records.end() - 1, [](const auto& x, const auto& y) { return x["old"] < y["old"]; });
  EXPECT_EQ(records[0], nlohmann::json::parse(R"({"old":"a.txt","new":"x_a.txt","status":"renamed"})"));
  EXPECT_EQ(records[1], nlohmann::json::parse(R"({"old":"b\ufffd.txt","old_bytes":"62ff2e747874",
      "new":"x_b\ufffd.txt","new_bytes":"785f62ff2e747874","status":"renamed"})"));
  EXPECT_EQ(records[2], nlohmann::json::parse(R"({"status":"summary","dry_run":false,"planned":2,"renamed":2,
      "conflicts":0,"exit":0})"));
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"x_a.txt", "a"}, {"x_b\xFF.txt", "b"}}));
}

TEST(TesmarJson, ConflictsAndFailuresHaveStableCodes) {
  TempDirectory folder;
  folder.WriteFile("a1.txt", "1");
  folder.WriteFile("a2.txt", "2");
  folder.WriteFile("c.txt", "c");
  folder.WriteFile("x.txt", "x");
  // Only a2.txt changes, and a1.txt stays and holds the new name. The refused run prints just the
  // conflict and the summary, both on standard output, with status 4.
  const ProcessResult conflicts = Tesmar(folder, {"--json", "--find", "2", "--replace", "1"});
  EXPECT_EQ(conflicts.exitStatus, 4);
  EXPECT_EQ(conflicts.err, "");
  const std::vector<nlohmann::json> records = JsonLines(conflicts.out);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["status"], "conflict");
  EXPECT_EQ(records[0]["code"], "name-taken");
  EXPECT_EQ(records[0]["old"], "a2.txt");
  EXPECT_EQ(records[1]["exit"], 4);
  EXPECT_EQ(records[1]["conflicts"], 1);

}

TEST(TesmarJson, ARefusedDryRunPlansNothing) {
  TempDirectory folder;
  folder.WriteFile("Photo.JPG", "1");
  folder.WriteFile("Photo.jpg", "2");
  folder.WriteFile("Notes.TXT", "3");
  // Notes.TXT -> notes.txt is free, but a refused plan reports no record for it and counts nothing
  // as planned.
  const ProcessResult dry = Tesmar(folder, {"--json", "-n", "--case", "lower-name"});
  EXPECT_EQ(dry.exitStatus, 4);
  EXPECT_EQ(dry.err, "");
  std::vector<nlohmann::json> records = JsonLines(dry.out);
  ASSERT_EQ(records.size(), 3u);
  std::sort(records.begin(), records.end() - 1, [](const auto& x, const auto& y) { return x["old"] < y["old"]; });
  for (const std::string old : {"Photo.JPG", "Photo.jpg"}) {
    // After the sort, Photo.JPG comes before Photo.jpg because 'J' sorts before 'j'.
    const nlohmann::json& record = records[old == "Photo.JPG" ? 0 : 1];
    EXPECT_EQ(record["status"], "conflict");
    EXPECT_EQ(record["code"], "same-new-name");
    EXPECT_EQ(record["old"], old);
    EXPECT_EQ(record["new"], "photo.jpg");
  }
  EXPECT_EQ(records[2], nlohmann::json::parse(R"({"status":"summary","dry_run":true,"planned":0,"renamed":0,
      "conflicts":2,"exit":4})"));
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"Notes.TXT", "3"}, {"Photo.JPG", "1"}, {"Photo.jpg", "2"}}));
}

TEST(TesmarJson, AFailedRenameNamesItsErrno) {
  // The run goes through an in-memory file system. As the records below show, one rename goes
  // through and the next fails with EACCES.
  tesmar::testing::MemoryFileSystem fs;
  fs.Add(u"a.txt", "a");
  fs.Add(u"b.txt", "b");
  fs.failRenameNumber = 1;
  fs.failError = tesmar::PlatformError{EACCES, tesmar::FailureKind::AccessDenied};
  tesmar::cli::CommandLine line;
  line.json = true;
  line.options.prefix = u"x_";
  tesmar::cli::StringOutput out;
  tesmar::cli::StringOutput err;
  // One failed rename makes the run's result kRenameFailed, which the summary reports as exit 1
  // with 1 of 2 renamed.
  EXPECT_EQ(tesmar::cli::RunTesmar(line, fs, out, err), tesmar::cli::kRenameFailed);
  EXPECT_EQ(err.text, "");
  const std::vector<nlohmann::json> records = JsonLines(out.text);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["status"], "renamed");
  EXPECT_EQ(records[1]["status"], "failed");
  // The failure record names the errno by its symbol and gives its text in "reason".
  EXPECT_EQ(records[1]["errno"], "EACCES");
  EXPECT_EQ(records[1]["reason"], "Permission denied");
  EXPECT_EQ(records[2], nlohmann::json::parse(R"({"status":"summary","dry_run":false,"planned":2,"renamed":1,
      "conflicts":0,"exit":1})"));
}

TEST(TesmarVerbose, EveryEntryLeftAloneSaysWhy) {
  TempDirectory folder;
  folder.WriteFile("ab", "short");
  folder.WriteFile(".hidden", "h");
  folder.WriteFile("photo.png", "p");
  folder.WriteFile("IMG.jpg", "i");
  folder.WriteFile("x_y.jpg", "x");
  const ProcessResult result =
      Tesmar(folder, {"--dialog-rules", "-v", "--ext", "jpg", "--find", "IMG", "--replace", "", "ab", ".hidden", "photo.png",
                      "IMG.jpg", "x_y.jpg"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "Nothing to rename.\n");
  EXPECT_EQ(SortedLines(result.err), (std::vector<std::string>{
                       "tesmar: left '.hidden' as it is: no base name",
                       "tesmar: left 'IMG.jpg' as it is: the new base name would be empty",
                       "tesmar: left 'ab' as it is: too short",
                       "tesmar: left 'photo.png' as it is: another extension",
                       "tesmar: left 'x_y.jpg' as it is: the name does not change",
                   }));
}

TEST(TesmarVerbose, UnderAPatternEachEntryLeftAloneSaysTheReasonThatKeptIt) {
  TempDirectory folder;
  // The program itself, under a name without a full stop: its own file
  // before any other reason.
  const std::filesystem::path program = folder.path() / "tesmar";
  // A copy of the program is placed in the folder it renames, under a name with no full stop.
  std::filesystem::copy_file(kTesmar, program);
  folder.WriteFile("IMG.jpg", "i");
  ProcessResult result =
      RunProcess(program.string(), {"-v", "--regex", "--find", "^IMG$", "--replace", ""}, folder.path().string());
  // When the copy cannot run from this folder at all, the test is skipped.
  if (result.exitStatus == 127 && result.out.empty()) GTEST_SKIP() << "programs cannot run from " << folder.path();
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(SortedLines(result.err), (std::vector<std::string>{
                                         "tesmar: left 'IMG.jpg' as it is: the new base name would be empty",
                                         "tesmar: left 'tesmar' as it is: the program's own file",
                                     }));

  // A name that the pattern gave up on is kept for that reason, and is a
  // conflict of the run.
  std::filesystem::remove(program);
  std::filesystem::remove(folder.path() / "IMG.jpg");
  // A name of 255 bytes whose base ends in "!". The pattern "(a+)+$" can never match before "!",
  // so it gives up at its match limit, and the run ends with status 4.
  const std::string longest = std::string(251, 'a') + "!.tx";
  folder.WriteFile(longest, "long");
  result = Tesmar(folder, {"-v", "--regex", "--find", "(a+)+$", "--replace", "x", longest});
  EXPECT_EQ(result.exitStatus, 4) << result.err;
  const std::string gaveUp = "the pattern gave up on this name at its match limit";
  // Only the first eight bytes of the name are looked for in the message.
  EXPECT_NE(result.err.find("tesmar: left '" + longest.substr(0, 8)), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("as it is: " + gaveUp), std::string::npos) << result.err;
  // A name the pattern gave up on must not also be reported as unchanged.
  EXPECT_EQ(result.err.find("the name does not change"), std::string::npos) << result.err;
}

}  // namespace
