// The numbers of --number, through the tesmar program on real folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "process.h"
#include "temp_directory.h"

namespace {

using tesmar::testing::ProcessResult;
using tesmar::testing::RunProcess;
using tesmar::testing::TempDirectory;
using Snapshot = std::map<std::string, std::string>;

const std::string kTesmar = TESMAR_PROGRAM;

// One file for the camera folder: its name, its contents, and the modification time to set on it.
struct CameraFile {
  std::string name;
  std::string contents;  // its length orders --sort size
  time_t modified;       // orders --sort mtime
};

// A camera's folder: natural order Clip, DSC_0001, DSC_0002, IMG_2, IMG_10;
// by time Clip, IMG_10, IMG_2, DSC_0002, DSC_0001; by size Clip, IMG_10,
// DSC_0002, DSC_0001, IMG_2.
const std::vector<CameraFile> kCameraFolder = {
    {"DSC_0001.JPG", "dddd", 500}, {"DSC_0002.JPG", "ddd", 400}, {"Clip.MOV", "c", 100},
    {"IMG_2.JPG", "iiiiii", 300},  {"IMG_10.JPG", "ii", 200},
};

// Writes each file and then sets its times. A failed ASSERT inside this void helper returns only
// from Write, and the files after it in the list are not written.
void Write(const TempDirectory& folder, const std::vector<CameraFile>& files) {
  for (const CameraFile& file : files) {
    folder.WriteFile(file.name, file.contents);
    // The first timespec sets the access time and the second the modification time. Both get the
    // whole seconds of modified, with zero nanoseconds.
    const timespec times[2] = {{file.modified, 0}, {file.modified, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder.path() / file.name).c_str(), times, 0), 0) << file.name;
  }
}

// Natural order puts IMG_2 before IMG_10, so "^IMG_\d+$" gives them 001 and 002. "--number=7:3"
// gives 7 and then 10, and the lower-case img_5 does not match and takes no number. A prefix
// numbers all five in natural order, Clip first. With --ext jpg, Clip is left out, so the four JPG
// files get 1 to 4. By time, IMG_10 (200) comes before IMG_2 (300). In the gap case, the two DSC
// matches take 1 and 2 but keep their names, so the IMG files get 3 and 4.
TEST(TesmarNumbering, OnlyTheEntriesWhoseNewNameShowsANumberAreCounted) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<CameraFile> more;  // beside the camera's folder
    Snapshot expected;             // new name -> contents
  } cases[] = {
      {"a pattern",
       {"--number", "--regex", "--find", "^IMG_\\d+$", "--replace", "{n:3}"},
       {},
       {{"DSC_0001.JPG", "dddd"}, {"DSC_0002.JPG", "ddd"}, {"Clip.MOV", "c"}, {"001.JPG", "iiiiii"},
        {"002.JPG", "ii"}}},
      {"a plain find, which tells case",
       {"--number=7:3", "--find", "IMG_", "--replace", "p{n}_"},
       {{"img_5.JPG", "x", 600}},
       {{"DSC_0001.JPG", "dddd"}, {"DSC_0002.JPG", "ddd"}, {"Clip.MOV", "c"}, {"p7_2.JPG", "iiiiii"},
        {"p10_10.JPG", "ii"}, {"img_5.JPG", "x"}}},
      {"a prefix counts every entry",
       {"--number", "--prefix", "{n}_", "--find", "IMG_", "--replace", ""},
       {},
       {{"2_DSC_0001.JPG", "dddd"}, {"3_DSC_0002.JPG", "ddd"}, {"1_Clip.MOV", "c"}, {"4_2.JPG", "iiiiii"},
        {"5_10.JPG", "ii"}}},
      {"a suffix counts every entry through the extension filter",
       {"--number", "--suffix", "-{n}", "--ext", "jpg", "--find", "DSC_", "--replace", "d"},
       {},
       {{"d0001-1.JPG", "dddd"}, {"d0002-2.JPG", "ddd"}, {"Clip.MOV", "c"}, {"IMG_2-3.JPG", "iiiiii"},
        {"IMG_10-4.JPG", "ii"}}},
      {"a match that the extension filter leaves out",
       {"--number", "--ext", "jpg", "--regex", "--find", "^IMG_", "--replace", "i{n}_"},
       {{"IMG_1.MOV", "m", 700}},
       {{"DSC_0001.JPG", "dddd"}, {"DSC_0002.JPG", "ddd"}, {"Clip.MOV", "c"}, {"i1_2.JPG", "iiiiii"},
        {"i2_10.JPG", "ii"}, {"IMG_1.MOV", "m"}}},
      {"a match in the extension",
       {"--number", "--find", "JPG", "--replace", "jpg{n}", "--replace-in-ext"},
       {},
       {{"DSC_0001.jpg1", "dddd"}, {"DSC_0002.jpg2", "ddd"}, {"Clip.MOV", "c"}, {"IMG_2.jpg3", "iiiiii"},
        {"IMG_10.jpg4", "ii"}}},
      {"by time",
       {"--number", "--sort", "mtime", "--regex", "--find", "^IMG_\\d+$", "--replace", "{n:3}"},
       {},
       {{"DSC_0001.JPG", "dddd"}, {"DSC_0002.JPG", "ddd"}, {"Clip.MOV", "c"}, {"002.JPG", "iiiiii"},
        {"001.JPG", "ii"}}},
      {"by size",
       {"--number", "--sort=size", "--find", "DSC_", "--replace", "d{n}_"},
       {},
       {{"d2_0001.JPG", "dddd"}, {"d1_0002.JPG", "ddd"}, {"Clip.MOV", "c"}, {"IMG_2.JPG", "iiiiii"},
        {"IMG_10.JPG", "ii"}}},
      {"reversed",
       {"--number", "--reverse", "--regex", "--find", "^DSC_", "--replace", "d{n}_"},
       {},
       {{"d2_0001.JPG", "dddd"}, {"d1_0002.JPG", "ddd"}, {"Clip.MOV", "c"}, {"IMG_2.JPG", "iiiiii"},
        {"IMG_10.JPG", "ii"}}},
      {"an entry left uncounted still changes case",
       {"--number", "--regex", "--find", "^IMG_", "--replace", "{n}_", "--case", "lower-ext"},
       {},
       {{"DSC_0001.jpg", "dddd"}, {"DSC_0002.jpg", "ddd"}, {"Clip.mov", "c"}, {"1_2.jpg", "iiiiii"},
        {"2_10.jpg", "ii"}}},
      // Each DSC name matches and takes its number, but its new base name
      // is empty, so it keeps its name: the numbers it took stay unused.
      {"matched names left alone leave a gap",
       {"--number", "--regex", "--find", "^IMG_(\\d+)$|^DSC_\\d+$", "--replace", "${1:+p{n}:}"},
       {},
       {{"DSC_0001.JPG", "dddd"}, {"DSC_0002.JPG", "ddd"}, {"Clip.MOV", "c"}, {"p3.JPG", "iiiiii"},
        {"p4.JPG", "ii"}}},
      // A name whose new name is itself is left alone, and its number with it.
      {"an unchanged name keeps its number",
       {"--number", "--regex", "--find", "^IMG_\\d+$", "--replace", "IMG_{n}"},
       {{"IMG_1.JPG", "one", 50}},
       {{"DSC_0001.JPG", "dddd"}, {"DSC_0002.JPG", "ddd"}, {"Clip.MOV", "c"}, {"IMG_1.JPG", "one"},
        {"IMG_2.JPG", "iiiiii"}, {"IMG_3.JPG", "ii"}}},
  };
  // Each case writes the camera folder and then its extra files into a fresh folder. c.what is
  // streamed into each failure message to name the case.
  for (const Case& c : cases) {
    TempDirectory folder;
    Write(folder, kCameraFolder);
    Write(folder, c.more);
    const ProcessResult result = RunProcess(kTesmar, c.arguments, folder.path().string());
    EXPECT_EQ(result.exitStatus, 0) << c.what << ": " << result.err;
    EXPECT_EQ(folder.Snapshot(), c.expected) << c.what;
  }
}

}  // namespace
