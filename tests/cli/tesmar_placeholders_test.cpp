// Names from what an entry's file gives, through the tesmar program on real
// folders: {mtime} in the local time zone, entries without a value, formats
// refused, bursts numbered apart, and the undo of such a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "temp_directory.h"
#include "tesmar_process.h"

namespace {

namespace fs = std::filesystem;
using tesmar::testing::ProcessResult;
using tesmar::testing::RunProcess;
using tesmar::testing::SortedLines;
using tesmar::testing::TempDirectory;
using Snapshot = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

// Every run in this file goes through Zoned, which hands this program path to RunProcess.
const std::string kTesmar = TESMAR_PROGRAM;

// 1 March 2024, 08:00:00 UTC, and 25 December 2023, 10:11:12 UTC.
constexpr time_t kMarchFirst = 1709280000;
// 10:11:12 UTC is 19:11:12 nine hours east, so a file touched to this time gets the name
// 20231225_191112.txt below.
constexpr time_t kChristmas = 1703499072;

void Touch(const TempDirectory& folder, const std::string& name, time_t modified) {
  // The first timespec sets the access time and the second the modification time; both get the
  // whole second with zero nanoseconds, so {mtime} falls exactly on it.
  const timespec times[2] = {{modified, 0}, {modified, 0}};
  // AT_SYMLINK_NOFOLLOW would set a link's own times rather than its target's. An ASSERT here
  // returns only from Touch, not from the calling test.
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder.path() / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
}

// The names in folder, without opening any entry.
std::set<std::string> NamesIn(const TempDirectory& folder) {
  // A set compares without regard to listing order.
  std::set<std::string> names;
  // directory_iterator only reads the folder, so a FIFO is never opened and a link never followed;
  // "." and ".." are not listed.
  for (const auto& entry : fs::directory_iterator(folder.path())) names.insert(entry.path().filename().string());
  return names;
}

// The program in folder with a journal of the test's own, in a time zone
// nine hours east of UTC unless environment says otherwise.
class Zoned {
 public:
  // environment is taken by value so the fixed variables can be put in front of the caller's own.
  ProcessResult operator()(const TempDirectory& folder, const std::vector<std::string>& arguments,
                           std::vector<std::string> environment = {}) const {
    // The caller's variables come after these; the UTC case below expects its later TZ=UTC to win
    // over JST-9, whose POSIX offset -9 means nine hours east. The journal goes to state_, so a
    // run and its --undo must use the same Zoned object.
    environment.insert(environment.begin(), {"TZ=JST-9", "XDG_STATE_HOME=" + state_.path().string()});
    return RunProcess(kTesmar, arguments, folder.path().string(), environment);
  }

 private:
  // Made with the Zoned object and kept as long as it lives; each temporary Zoned() gets a fresh,
  // empty journal folder.
  TempDirectory state_;
};

// Each line of text must be one JSON value; a line that is not makes nlohmann::json::parse throw,
// and the test fails.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> records;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
  return records;
}

TEST(TesmarPlaceholders, ModificationTimesNameACameraFolderAndTheRunIsUndone) {
  TempDirectory folder;
  const Snapshot before = {{"IMG_0001.JPG", "one"}, {"IMG_0002.JPG", "two"}, {"IMG_0003.JPG", "three"},
                           {"notes.txt", "notes"}};
  for (const auto& [name, contents] : before) folder.WriteFile(name, contents);
  // Two shots in the same second, one a second later.
  Touch(folder, "IMG_0001.JPG", kMarchFirst);
  Touch(folder, "IMG_0002.JPG", kMarchFirst);
  Touch(folder, "IMG_0003.JPG", kMarchFirst + 1);
  Touch(folder, "notes.txt", kChristmas);
  Zoned run;

  // ".+" matches the whole name, yet the expected names keep each extension, so {mtime} replaces
  // only the stem here.
  const ProcessResult renamed =
      run(folder, {"--on-conflict=unique", "--regex", "--find", ".+", "--replace", "{mtime}"});
  ASSERT_EQ(renamed.exitStatus, 0) << renamed.err;
  // Shown in the time zone of TZ: 08:00 UTC is 17:00 there.
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"20240301_170000.JPG", "one"}, {"20240301_170000_2.JPG", "two"},
                                         {"20240301_170001.JPG", "three"}, {"20231225_191112.txt", "notes"}}));
  // IMG_0001.JPG keeps the plain name and IMG_0002.JPG takes the _2 form; the other two entries
  // give no message.
  EXPECT_EQ(renamed.err,
            "tesmar: 'IMG_0002.JPG' -> '20240301_170000.JPG': another entry gets the same new name; gets "
            "'20240301_170000_2.JPG' instead\n");

  // The same run object finds the journal that the rename wrote.
  const ProcessResult undone = run(folder, {"--undo"});
  EXPECT_EQ(undone.exitStatus, 0) << undone.err;
  EXPECT_EQ(folder.Snapshot(), before);
}

// Makes media in folder with Debian's tools, as the script says.
void MakeMedia(const TempDirectory& folder, const std::string& script) {
  // With -e the shell stops at the first failing command, so a missing tool gives a nonzero exit
  // status.
  const ProcessResult made = RunProcess("/bin/sh", {"-ec", script}, folder.path().string());
  ASSERT_EQ(made.exitStatus, 0) << "the test media are made with ImageMagick, exiftool and ffmpeg "
                                   "(tools/install-deps.sh installs them): "
                                << made.err;
}

// The photographer's job: photos and a video named by when they were
// taken, a burst numbered apart, an audio file by its tags; then undone.
TEST(TesmarPlaceholders, DatesTakenAndTagsNameTheFilesAndTheRunIsUndone) {
  TempDirectory folder;
  MakeMedia(folder,
            "exif() { exiftool -q -m -overwrite_original \"$@\"; }\n"
            "convert -size 8x8 xc:red IMG_0001.JPG; exif '-DateTimeOriginal=2024:03:01 08:00:00' IMG_0001.JPG\n"
            "convert -size 8x8 xc:blue IMG_0002.JPG; exif '-DateTimeOriginal=2024:03:01 08:00:00' IMG_0002.JPG\n"
            // Only the time it was digitized.
            "convert -size 8x8 xc:green IMG_0003.JPG; exif '-CreateDate=2024:03:02 09:10:11' IMG_0003.JPG\n"
            "ffmpeg -loglevel error -f lavfi -i color=red:s=16x16:d=0.1 "
            "-metadata creation_time=2024-03-01T23:30:00Z MVI_0004.MP4\n"
            "ffmpeg -loglevel error -f lavfi -i anullsrc=r=8000:cl=mono -t 0.1 -metadata artist=Band "
            "-metadata title=Hey/You -metadata track=3 song.mp3\n");
  // Taken after the media exist, since the tools write the files' contents and no fixed snapshot
  // could be written out beforehand.
  const Snapshot before = folder.Snapshot();
  Zoned run;

  // ^[IM] takes the IMG_ and MVI_ files and leaves song.mp3 for the second run.
  const ProcessResult taken = run(folder, {"--on-conflict=unique", "--regex", "--find", "^[IM].+",
                                           "--replace", "{taken}"});
  ASSERT_EQ(taken.exitStatus, 0) << taken.err;
  // {track:2} pads track 3 to "03"; the title's '/' becomes '_' in "Hey_You".
  const ProcessResult tagged = run(folder, {"--regex", "--find", "^song$", "--replace", "{track:2} {artist} - {title}"});
  ASSERT_EQ(tagged.exitStatus, 0) << tagged.err;
  // The movie header's time is UTC, shown nine hours east; a camera's own
  // times are as written; a / from a tag is no path.
  EXPECT_EQ(NamesIn(folder), (std::set<std::string>{"20240301_080000.JPG", "20240301_080000_2.JPG",
                                                    "20240302_091011.JPG", "20240302_083000.MP4",
                                                    "03 Band - Hey_You.mp3"}));

  // One undo for each of the two runs; only after both does the folder match before.
  ASSERT_EQ(run(folder, {"--undo"}).exitStatus, 0);
  ASSERT_EQ(run(folder, {"--undo"}).exitStatus, 0);
  EXPECT_EQ(folder.Snapshot(), before);
}

// The MP4's 2024-03-01T23:30Z shows as 20240302_083000 nine hours east, whereas the JPEG times
// stay as written.
TEST(TesmarPlaceholders, FormatsAndZonesShapeTheTimeAndBracesStay) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    const char* expected;  // the new name of a.txt
  } cases[] = {
      {"the default format", {"--prefix", "{mtime}_"}, {}, "20240301_170000_a.txt"},
      {"UTC", {"--prefix", "{mtime}_"}, {"TZ=UTC"}, "20240301_080000_a.txt"},
      {"a format of its own", {"--suffix", " ({mtime:%Y-%m-%d %H.%M, day %j})"}, {}, "a (2024-03-01 17.00, day 061).txt"},
      {"the C locale's month whatever the locale",
       {"--prefix", "{mtime:%b %A %p}_"}, {"LC_ALL=zh_CN.UTF-8", "LANGUAGE=zh_CN"}, "Mar Friday PM_a.txt"},
      {"a literal brace and other braces", {"--prefix", "{{mtime}{x}{title:x}_"}, {}, "{mtime}{x}{title:x}_a.txt"},
      {"in a pattern's replacement", {"--regex", "--find", "^(a)$", "--replace", "${1}_{mtime:%Y}"}, {}, "a_2024.txt"},
  };
  // For a.txt touched to kMarchFirst, the default format gives 20240301_170000 in JST-9, and %j
  // gives 061 because 1 March 2024 is day 31+29+1.
  for (const Case& c : cases) {
    TempDirectory folder;
    folder.WriteFile("a.txt", "a");
    Touch(folder, "a.txt", kMarchFirst);
    // A temporary Zoned per case keeps each case's journal apart.
    const ProcessResult result = Zoned()(folder, c.arguments, c.environment);
    EXPECT_EQ(result.exitStatus, 0) << c.what << ": " << result.err;
    // The folder must hold only the renamed a.txt with its contents unchanged.
    EXPECT_EQ(folder.Snapshot(), (Snapshot{{c.expected, "a"}})) << c.what;
  }
}

// A folder whose entries give no modification time: a FIFO, a link and a
// folder, beside a file that does.
void MakeEntriesWithoutTimes(const TempDirectory& folder) {
  folder.WriteFile("a.txt", "a");
  Touch(folder, "a.txt", kMarchFirst);
  // A FIFO is not a regular file, so it gives no {mtime}.
  ASSERT_EQ(::mkfifo((folder.path() / "pipe").c_str(), 0600), 0);
  // The link points at a.txt beside it, which has a time, but it still gives none because links
  // are not followed.
  ASSERT_EQ(::symlink("a.txt", (folder.path() / "link").c_str()), 0);
  folder.MakeDirectory("photos");
}

TEST(TesmarPlaceholders, AnEntryWithoutTheValueRefusesThePlanWhateverOnConflictSays) {
  // The missing value is a conflict under all three settings: exit status 4 and every name left as
  // it was.
  for (const char* onConflict : {"refuse", "skip", "unique"}) {
    TempDirectory folder;
    MakeEntriesWithoutTimes(folder);
    const ProcessResult result = Zoned()(folder, {"--on-conflict", onConflict, "--prefix", "{mtime:%Y}_"});
    EXPECT_EQ(result.exitStatus, 4) << onConflict;
    // Sorted because only the set of lines is checked, not their order.
    EXPECT_EQ(SortedLines(result.err), (Lines{"tesmar: 'link': the entry's file gives no value for {mtime:%Y}",
                                              "tesmar: 'photos': the entry's file gives no value for {mtime:%Y}",
                                              "tesmar: 'pipe': the entry's file gives no value for {mtime:%Y}",
                                              "tesmar: 3 conflicts; nothing was renamed"}))
        << onConflict;
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{"a.txt", "link", "photos", "pipe"}));
  }
  TempDirectory folder;
  MakeEntriesWithoutTimes(folder);
  // The operand "pipe" limits the run to that entry: one record for it, then a summary record.
  const ProcessResult json = Zoned()(folder, {"--json", "--prefix", "{mtime}_", "pipe"});
  EXPECT_EQ(json.exitStatus, 4);
  const std::vector<nlohmann::json> records = JsonLines(json.out);
  ASSERT_EQ(records.size(), 2u) << json.out;
  // "value" keeps the template unexpanded, since there was nothing to fill it with.
  EXPECT_EQ(records[0], nlohmann::json({{"old", "pipe"},
                                        {"value", "{mtime}"},
                                        {"status", "conflict"},
                                        {"code", "no-metadata"},
                                        {"message", "the entry's file gives no value for {mtime}"}}));
  EXPECT_EQ(records[1]["conflicts"], 1);
}

TEST(TesmarPlaceholders, IfMissingKeepLeavesThoseEntriesAloneAndRenamesTheRest) {
  TempDirectory folder;
  MakeEntriesWithoutTimes(folder);
  // keep leaves the three entries alone, renames a.txt and exits 0; -v writes the lines for the
  // kept entries to standard error.
  const ProcessResult result = Zoned()(folder, {"--if-missing=keep", "-v", "--prefix", "{mtime:%Y}_"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "renamed  a.txt -> 2024_a.txt\n");
  EXPECT_EQ(SortedLines(result.err), (Lines{"tesmar: left 'link' as it is: a symbolic link, which is not followed",
                                            "tesmar: left 'photos' as it is: not a regular file, which is never opened",
                                            "tesmar: left 'pipe' as it is: not a regular file, which is never opened"}));
  EXPECT_EQ(NamesIn(folder), (std::set<std::string>{"2024_a.txt", "link", "photos", "pipe"}));

  TempDirectory again;
  MakeEntriesWithoutTimes(again);
  const ProcessResult json = Zoned()(again, {"--json", "-v", "--if-missing", "keep", "--suffix", "_{mtime}", "pipe"});
  EXPECT_EQ(json.exitStatus, 0) << json.err;
  const std::vector<nlohmann::json> records = JsonLines(json.out);
  ASSERT_EQ(records.size(), 2u) << json.out;
  // A kept entry's record carries a reason and no new value.
  EXPECT_EQ(records[0], nlohmann::json({{"old", "pipe"}, {"status", "kept"}, {"reason", "no-metadata"}}));
}

// Each of these is bad usage: exit status 2 with the help hint and nothing renamed.
TEST(TesmarPlaceholders, AFormatThatCouldMakeABadNameIsBadUsage) {
  struct Case {
    std::vector<std::string> arguments;
    const char* error;
  } cases[] = {
      {{"--prefix", "{mtime:%Y%n}"}, "the FORMAT of {mtime:%Y%n} in --prefix cannot make a name: %n puts a control character in a name"},
      {{"--suffix", "{taken:%t}"}, "the FORMAT of {taken:%t} in --suffix cannot make a name: %t puts a control character in a name"},
      {{"--find", "a", "--replace", "{taken:%Y/%m}"}, "the FORMAT of {taken:%Y/%m} in --replace cannot make a name: a name cannot hold '/'"},
      {{"--regex", "--find", "a", "--replace", "{taken:%D}"}, "the FORMAT of {taken:%D} in --replace cannot make a name: %D is not a conversion that a name can show"},
      {{"--prefix", "{track:0}"}, "the width W of {track:W} in --prefix must be a number from 1 to 20"},
      {{"--if-missing", "skip", "--prefix", "{mtime}"}, "unknown action 'skip' for --if-missing (refuse or keep)"},
      {{"--undo", "--if-missing=keep"}, "--undo takes no rename options: it works from the journal of a run"},
  };
  for (const Case& c : cases) {
    TempDirectory folder;
    folder.WriteFile("a.txt", "a");
    const ProcessResult result = Zoned()(folder, c.arguments);
    EXPECT_EQ(result.exitStatus, 2) << c.error;
    EXPECT_EQ(result.err, std::string("tesmar: ") + c.error + "\nTry 'tesmar --help' for more information.\n");
    EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a.txt", "a"}}));
  }
}

// Seventy copies of %Y make at least 280 characters before "_a.txt", more than the 255-byte name
// limit of the usual Linux file systems.
TEST(TesmarPlaceholders, ANameMadeTooLongByAValueIsATooLongConflict) {
  TempDirectory folder;
  folder.WriteFile("a.txt", "a");
  std::string format = "{mtime:";
  // a.txt is not touched, but any four-digit year makes the name long enough.
  for (int k = 0; k < 70; ++k) format += "%Y";
  format += "}";
  const ProcessResult result = Zoned()(folder, {"--prefix", format});
  EXPECT_EQ(result.exitStatus, 4);
  EXPECT_NE(result.err.find("the new name is longer than the file system allows"), std::string::npos) << result.err;
  EXPECT_EQ(folder.Snapshot(), (Snapshot{{"a.txt", "a"}}));
}

TEST(TesmarPlaceholders, ARunWithoutAPlaceholderOpensNoEntry) {
  // A FIFO stalls whoever opens it to read, and an entry without any
  // permission cannot be opened by anyone but root: both are renamed.
  TempDirectory folder;
  // Renaming a FIFO never opens it; reading it would stall the run.
  ASSERT_EQ(::mkfifo((folder.path() / "pipe").c_str(), 0600), 0);
  folder.WriteFile("locked", "x");
  // With mode 0 only root could open the file, so the rename succeeding shows the program never
  // opened it.
  ASSERT_EQ(::chmod((folder.path() / "locked").c_str(), 0), 0);
  // "{{" is a literal brace, so "{n}" is plain text and the template holds no placeholder.
  const ProcessResult result = Zoned()(folder, {"--prefix", "new_{{n}_"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(NamesIn(folder), (std::set<std::string>{"new_{n}_locked", "new_{n}_pipe"}));
}

}  // namespace
