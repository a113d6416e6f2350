// The run journal: its bytes read back exactly, damaged files refused,
// writing that fails with its reason and leaves no journal, the locks of
// live runs and folders, retention, and the list of a folder's runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <variant>

#include "folder_lock.h"
#include "journal.h"
#include "journal_history.h"
#include "journal_index.h"
#include "journal_reading.h"
#include "journal_retention.h"
#include "journal_writer.h"
#include "run_id.h"
#include "state_directory.h"
#include "temp_directory.h"
#include "tesmar/name_encoding.h"

namespace tesmar::cli {
namespace {

namespace fs = std::filesystem;
using testing::TempDirectory;

// No test may write into a real home: every process of the suite gets a
// state folder and a home of its own.
class IsolatedHome : public ::testing::Environment {
 public:
  // Runs once per test process, before any test: HOME points at a fresh temporary folder and
  // XDG_STATE_HOME at its "state" subfolder, so every path the code derives from the environment
  // lands inside it. The last test of the file checks that the state folder really comes from
  // here.
  void SetUp() override {
    home_ = std::make_unique<TempDirectory>();
    ::setenv("HOME", home_->path().c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home_->path() / "state").c_str(), 1);
  }
  // Drops the temporary home after the last test of the process; the environment variables still
  // name its path after this.
  void TearDown() override { home_.reset(); }

 private:
  // Held by pointer so the home is made in SetUp and lives until TearDown, not from static
  // initialisation.
  std::unique_ptr<TempDirectory> home_;
};
// Registered during static initialisation, before main runs any test; Google Test takes ownership
// of the environment, and the pointer is kept only to give the call a place to go.
[[maybe_unused]] ::testing::Environment* const kIsolatedHome =
    ::testing::AddGlobalTestEnvironment(new IsolatedHome);

// Times are nanoseconds since the epoch, the unit of journal times and of the ages retention
// compares.
constexpr std::int64_t kSecond = 1'000'000'000;
// 86400 seconds of nanoseconds is 86,400,000,000,000, well inside an int64.
constexpr std::int64_t kDay = 86400 * kSecond;
// 2024-05-01 12:03:04.123456789 UTC
constexpr std::int64_t kMay2024 = 1714564984 * kSecond + 123456789;

// Binary, so no byte is translated on the way in; a missing file gives an empty string.
std::string ReadBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Truncated first, so a shorter damaged copy leaves no tail of the bytes that were there before.
void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
}

// The files of folder but the index of runs and its lock, which come and
// go with the journals.
std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  // A folder never made counts as empty, so tests can check that nothing was made at all.
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("runs.index")) names.push_back(name);
  }
  // Sorted, so a test can compare the result with a sorted list of expected names.
  std::sort(names.begin(), names.end());
  return names;
}

// The state folder at path, made and checked; the test stops where it
// cannot be.
StateDirectory StateAt(const std::string& path, const PosixCalls& calls = PosixCalls::System()) {
  // The second argument asks for the folder, and its missing parents, to be made.
  std::variant<StateDirectory, JournalError> opened = StateDirectory::Open(path, true, calls);
  if (const JournalError* error = std::get_if<JournalError>(&opened)) {
    // ADD_FAILURE records the reason; the throw then ends the test, since there is no
    // StateDirectory to return.
    ADD_FAILURE() << error->message;
    throw std::runtime_error(error->message);
  }
  // Moved out of the variant, as a StateDirectory is returned by value.
  return std::move(std::get<StateDirectory>(opened));
}

// These helpers open the state folder afresh on every call, so each one sees the files written by
// earlier steps of the test.
LoadedJournal LoadAt(const std::string& stateFolder, std::string_view id) {
  return LoadJournal(StateAt(stateFolder), id);
}
History HistoryAt(const std::string& stateFolder, FolderIdentity identity, std::string_view folderPath) {
  return ListHistory(StateAt(stateFolder), identity, folderPath);
}
RetentionResult RetainAt(const std::string& stateFolder, std::int64_t now, RetentionLimits limits = {}) {
  return RemoveOldJournals(StateAt(stateFolder), now, limits);
}

// Writes a whole journal of journal's contents (its id aside) and returns its id.
std::string WriteJournal(const std::string& stateFolder, const Journal& journal,
                         const PosixCalls& calls = PosixCalls::System()) {
  // The calls go in the order the writer needs: Begin, then each folder followed by its renames,
  // then Seal, then End if the journal has one. Every step that returns an error fails the test
  // through EXPECT_FALSE.
  const StateDirectory state = StateAt(stateFolder, calls);
  JournalWriter writer(calls);
  // The journal's id is not passed: the writer makes its own, and the returned Id is the only way
  // back to the file.
  EXPECT_FALSE(writer.Begin(state, RunStart{journal.arguments, journal.reverses, journal.time}));
  for (const JournalFolder& folder : journal.folders) {
    writer.AddFolder(folder.path, folder.identity);
    // Only the path, identity and renames of each folder are handed on; the folder's renameCount
    // is not.
    for (const JournalRename& rename : folder.renames) writer.AddRename(rename.oldName, rename.newName, rename.inode);
  }
  EXPECT_FALSE(writer.Seal());
  // Without an end the file stays as the sealed plan alone, the state later tests read as an
  // interrupted run.
  if (journal.end) {
    EXPECT_FALSE(writer.End(*journal.end));
  }
  return writer.Id();
}

// Two renames in one folder, ended as Completed with two made; tests change the time and the
// identity to tell such runs apart in one state folder.
Journal SmallJournal(std::int64_t time = kMay2024, FolderIdentity identity = {7, 42}) {
  Journal journal;
  journal.time = time;
  journal.arguments = {"--prefix", "x_"};
  JournalFolder folder;
  folder.path = "/home/a/photos";
  folder.identity = identity;
  folder.renames = {{"a.jpg", "x_a.jpg", 100}, {"b.jpg", "x_b.jpg", 101}};
  // Kept equal to the number of renames, so folders read back compare equal to these.
  folder.renameCount = 2;
  journal.folders = {folder};
  // The RunEnd fields are the outcome, the number made, a second count, and the signal.
  journal.end = RunEnd{RunOutcome::Completed, 2, 0, 0};
  return journal;
}

// Name(3, 'a') is "aaa"; used for names at and near 255 bytes.
std::string Name(std::size_t size, char fill) { return std::string(size, fill); }

TEST(JournalFormat, Crc32IsZlibsOverEveryLengthAndSplit) {
  // The well-known CRC-32 check value over the nine ASCII digits, with 0 as the start of a fresh
  // sum.
  EXPECT_EQ(Crc32(0, "123456789", 9), 0xCBF43926u);
  // Against the plain bitwise definition.
  std::string bytes;
  // i * 37 + 11 runs far past 255 and is cut to a char, giving a spread of byte values, those
  // above 127 among them.
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>(i * 37 + 11);
  // The reflected CRC-32 one bit at a time: polynomial 0xEDB88320, register started at all ones
  // and inverted at the end.
  const auto bitwise = [](const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : data) {
      crc ^= static_cast<unsigned char>(byte);
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
  };
  // Every prefix from 0 to 100 bytes, split at every third byte: the sum of the first part, given
  // as the start of the second, must equal the sum of the whole, so Crc32 can run over pieces.
  for (std::size_t size = 0; size <= bytes.size(); ++size) {
    const std::string part = bytes.substr(0, size);
    for (std::size_t split = 0; split <= size; split += 3) {
      // For size 10 and split 9: the CRC of nine bytes, then one more byte from it, must equal the
      // bitwise CRC of all ten.
      EXPECT_EQ(Crc32(Crc32(0, part.data(), split), part.data() + split, size - split), bitwise(part))
          << size << " split at " << split;
    }
  }
}

// Renames of many blocks, of names short, long and hostile, each told
// from its neighbours.
std::vector<std::pair<std::string, std::string>> ManyNames(std::size_t count) {
  std::vector<std::pair<std::string, std::string>> names;
  for (std::size_t k = 0; k < count; ++k) {
    const std::string tag = std::to_string(k);
    // Every seventh old name is exactly 255 bytes, 'o's then the index (k = 0 gives 254 'o's and
    // "0"); the rest are "a", a newline and the byte 0xFF before the index.
    const std::string old = k % 7 == 0 ? Name(255 - tag.size(), 'o') + tag : "a\n\xff" + tag;
    // Every fifth new name is "x" and the index, the others "new " before the old name, so a
    // 255-byte old name gives a 259-byte new one. The index in each keeps every pair distinct.
    names.emplace_back(old, k % 5 == 0 ? "x" + tag : "new " + old);
  }
  return names;
}

// Checks each rename both by iteration and by operator[], with inode k + 1 as the tests give them;
// ASSERT stops at the first mismatch rather than reporting thousands.
void ExpectRenames(const JournalRenames& renames, const std::vector<std::pair<std::string, std::string>>& names,
                   std::size_t count) {
  ASSERT_EQ(renames.size(), count);
  std::size_t k = 0;
  for (const JournalRename rename : renames) {
    // JournalRename compares old name, new name and inode together.
    ASSERT_EQ(rename, (JournalRename{names[k].first, names[k].second, k + 1})) << k;
    ASSERT_EQ(renames[k], rename) << k;
    ++k;
  }
  EXPECT_EQ(k, count);
}

// Three thousand renames, so the container holds them across several blocks.
TEST(JournalRenames, EveryNameComesBackAcrossBlocksAndTheBackIsLetGo) {
  const auto names = ManyNames(3000);
  JournalRenames renames;
  for (std::size_t k = 0; k < names.size(); ++k) renames.push_back({names[k].first, names[k].second, k + 1});
  ExpectRenames(renames, names, names.size());
  // A copy must compare equal to what it was copied from.
  const JournalRenames copy = renames;
  EXPECT_EQ(copy, renames);

  // Inside a block, at a block's edge, and to nothing; then grown again.
  for (const std::size_t count : {2999u, 2049u, 2048u, 1023u, 1024u, 1u, 0u}) {
    SCOPED_TRACE(count);
    JournalRenames cut = copy;
    // The counts sit on and beside multiples of 1024: 2048 and 1024 on them, 2049 and 1023 beside
    // them, 2999 deep inside, then 1 and 0.
    cut.Truncate(count);
    ExpectRenames(cut, names, count);
    // Every count is below 3000, so each cut is shorter than the copy and must compare unequal.
    EXPECT_NE(cut, copy);
    // Growing the cut back with the same renames must give the copy again, so Truncate leaves no
    // stale rename where new ones go.
    for (std::size_t k = count; k < names.size(); ++k) cut.push_back({names[k].first, names[k].second, k + 1});
    EXPECT_EQ(cut, copy);
  }
  renames.Truncate(5000);  // past the end: nothing changes
  EXPECT_EQ(renames, copy);
  // at checks its bound: index 2999 is the last rename, inode 3000, and 3000 throws.
  EXPECT_EQ(renames.at(2999).inode, 3000u);
  EXPECT_THROW(renames.at(3000), std::out_of_range);
}

// 2100 renames, more than two multiples of 1024, so reversing crosses block edges.
TEST(JournalRenames, InvertedEachGoesBackAndTheLastComesFirst) {
  const auto names = ManyNames(2100);
  JournalRenames renames;
  for (std::size_t k = 0; k < names.size(); ++k) renames.push_back({names[k].first, names[k].second, k + 1});
  const JournalRenames original = renames;
  // Invert reverses the order and swaps each rename's names while its inode stays: afterwards
  // index 0 holds what was index 2099, new name as old, inode 2100.
  renames.Invert();
  ASSERT_EQ(renames.size(), names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::size_t from = names.size() - 1 - k;
    ASSERT_EQ(renames[k], (JournalRename{names[from].second, names[from].first, from + 1})) << k;
  }
  // Inverting twice gives back the original exactly.
  renames.Invert();
  EXPECT_EQ(renames, original);
  // An empty container inverts to an empty one.
  JournalRenames none;
  none.Invert();
  EXPECT_TRUE(none.empty());
}

TEST(JournalRoundTrip, HostileNamesAndArgumentsComeBackByteForByte) {
  TempDirectory home;
  // Missing parents are made too, each private.
  const std::string stateFolder = (home.path() / "deep" / "state" / "tesmar").string();
  Journal journal;
  journal.time = kMay2024;
  // Arguments with a newline, an empty one, bytes that are not UTF-8, one of 70000 bytes and
  // terminal control bytes; each must come back unchanged and in order.
  journal.arguments = {"--find", "a\nb", "", "\xff\xfe", Name(70000, 'q'), std::string("\x1b[31m")};  // one longer than the buffer
  // reverses is stored as given; nothing checks here that such a run exists.
  journal.reverses = "20240430-000000-000000-0000abcd";
  JournalFolder hostile;
  hostile.path = "/tmp/line\nbreak/\xc3(";
  // The largest device number the type holds, so any narrowing on the way would show.
  hostile.identity = {0xFFFFFFFFFFFFFFFFull, 1};
  hostile.renames = {
      {"new\nline", "tab\there", 1},
      {"\xff\xfe\xfd", "\xc3\x28 not utf-8", 2},
      {Name(255, 'a'), Name(255, 'b'), 0xFFFFFFFFFFFFFFFFull},
      {"\xe4\xb8\xad\xe6\x96\x87.txt", "\\x41 looks escaped", 4},
      {"'quoted'", "\r\n", 5},
  };
  // Five renames, the longest names at 255 bytes and an inode of all ones.
  hostile.renameCount = hostile.renames.size();
  JournalFolder second;
  second.path = "/other";
  second.identity = {3, 4};
  second.renames = {{"c", "d", 9}};
  second.renameCount = 1;
  // A folder with no renames is still written and read back as a folder of its own.
  JournalFolder none;  // a folder listed but left unchanged
  none.path = "/nothing";
  none.identity = {5, 6};
  // The folders come back in this order, the empty one between the other two.
  journal.folders = {hostile, none, second};
  // Three made and three of the second count, so both numbers of the end are checked for a Failed
  // run.
  journal.end = RunEnd{RunOutcome::Failed, 3, 3, 0};

  const std::string id = WriteJournal(stateFolder, journal);
  // The id is known only once the writer has made it; set here so the whole journal can be
  // compared field by field.
  journal.id = id;
  const LoadedJournal loaded = LoadAt(stateFolder, id);
  ASSERT_TRUE(loaded.journal) << loaded.error->message;
  // The writer was destroyed inside WriteJournal, so nothing holds the journal and it is not live.
  EXPECT_FALSE(loaded.live);
  EXPECT_EQ(loaded.journal->id, journal.id);
  EXPECT_EQ(loaded.journal->time, journal.time);
  EXPECT_EQ(loaded.journal->reverses, journal.reverses);
  EXPECT_EQ(loaded.journal->arguments, journal.arguments);
  EXPECT_EQ(loaded.journal->folders, journal.folders);
  EXPECT_EQ(loaded.journal->end, journal.end);
  EXPECT_FALSE(loaded.journal->endDamaged);
  // Folder index 2 is "second"; before it come the five renames of the hostile folder and none of
  // the empty one, so its first rename is number 5 of the run.
  EXPECT_EQ(loaded.journal->FirstIndexOf(2), 5u);
  // The id carries the time to the microsecond.
  EXPECT_EQ(TimeOfId(id), kMay2024 / 1000 * 1000);
  // The id begins with the run's date and time of day to the second; TimeOfId keeps microseconds,
  // so the 123456789 nanoseconds above come back as 123456000.
  EXPECT_EQ(id.substr(0, 16), "20240501-120304-");

  // The home itself was made by TempDirectory; the three folders made for the state folder must
  // each be 0700.
  for (const fs::path& folder : {home.path() / "deep", home.path() / "deep" / "state", fs::path(stateFolder)}) {
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
  }
  struct stat file {};
  ASSERT_EQ(::stat((fs::path(stateFolder) / (id + ".journal")).c_str(), &file), 0);
  // The journal file is readable and writable by its owner alone.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  // After the seal and the end only the journal is left: no partial file, and the index is
  // filtered out.
  EXPECT_EQ(FilesIn(stateFolder), std::vector<std::string>{id + ".journal"});
}

TEST(JournalRoundTrip, EachEndIsReadBackAndNoEndIsNone) {
  // Each of the three outcomes, a signal among them, and no end at all.
  const std::optional<RunEnd> ends[] = {
      RunEnd{RunOutcome::Completed, 2, 0, 0},
      RunEnd{RunOutcome::Failed, 1, 1, 0},
      RunEnd{RunOutcome::Signalled, 1, 0, SIGTERM},
      std::nullopt,
  };
  TempDirectory state;
  for (const std::optional<RunEnd>& end : ends) {
    Journal journal = SmallJournal();
    journal.end = end;
    // Each is written to and loaded from one shared state folder by its own id.
    const LoadedJournal loaded = LoadAt(state.path().string(), WriteJournal(state.path().string(), journal));
    ASSERT_TRUE(loaded.journal);
    EXPECT_EQ(loaded.journal->end, end);
    // A journal that never got an end is not damaged; only a partial or wrong end record makes
    // endDamaged true.
    EXPECT_FALSE(loaded.journal->endDamaged);
  }
}

// Counts writes, and takes at most a few bytes a call when asked.
int g_writes = 0;
// 0 means no limit: each write is passed on whole.
std::size_t g_writeLimit = 0;
ssize_t CountedWrite(int fd, const void* bytes, std::size_t size) {
  ++g_writes;
  // With a limit of 7 every write takes at most 7 bytes, a short write the writer has to finish
  // with more calls.
  return ::write(fd, bytes, g_writeLimit != 0 ? std::min(size, g_writeLimit) : size);
}

TEST(JournalRoundTrip, ALargePlanIsWrittenInFewLargeWritesAndShortWritesLoseNothing) {
  TempDirectory state;
  Journal journal = SmallJournal();
  journal.folders[0].renames.clear();
  // Names of exactly 250 bytes each, the number then 'o' or 'n' fill, so the plan holds 1.5
  // million name bytes over 3000 renames.
  for (std::uint64_t i = 0; i < 3000; ++i) {
    std::string name = std::to_string(i);
    journal.folders[0].renames.push_back({name + Name(250 - name.size(), 'o'), name + Name(250 - name.size(), 'n'), i + 1});
  }
  journal.folders[0].renameCount = 3000;
  journal.end = RunEnd{RunOutcome::Completed, 3000, 0, 0};
  PosixCalls calls = PosixCalls::System();
  // Only write is replaced; every other call is the system's.
  calls.write = &CountedWrite;
  // The same journal is written twice into one folder: once with whole writes, once with 7-byte
  // writes.
  for (const std::size_t limit : {std::size_t{0}, std::size_t{7}}) {
    g_writes = 0;
    g_writeLimit = limit;
    const std::string id = WriteJournal(state.path().string(), journal, calls);
    const std::size_t bytes = fs::file_size(state.path() / (id + ".journal"));
    // Counted only with whole writes, as 7-byte writes need hundreds of thousands of calls. With
    // about 1.5 MB of journal, bytes / 65536 is about 23, so the bound allows roughly 28 writes
    // for 3000 renames.
    if (limit == 0) {
      // And the index of runs, written whole at the seal and at the end.
      EXPECT_LE(g_writes, static_cast<int>(bytes / 65536 + 3 + 2));
    }
    // Either way, every rename must come back, so no short write lost or repeated a byte.
    const LoadedJournal loaded = LoadAt(state.path().string(), id);
    ASSERT_TRUE(loaded.journal) << loaded.error->message;
    EXPECT_EQ(loaded.journal->folders[0].renames, journal.folders[0].renames);
  }
  // Reset so that CountedWrite passes writes on whole if it is used again.
  g_writeLimit = 0;
}

TEST(JournalWriting, ARunThatRenamesNothingLeavesNoFile) {
  TempDirectory state;
  const StateDirectory directory = StateAt(state.path().string());
  JournalWriter writer;
  // Time 0 and no reverses; only the arguments are given.
  ASSERT_FALSE(writer.Begin(directory, RunStart{{"--prefix", "x"}, "", 0}));
  writer.AddFolder("/a", {1, 2});
  // No rename was added: sealing is not an error, yet
  EXPECT_FALSE(writer.Seal());
  // the writer is left unsealed and no file was made, neither a journal nor a partial one.
  EXPECT_FALSE(writer.Sealed());
  EXPECT_TRUE(FilesIn(state.path()).empty());
}

TEST(JournalWriting, AnAbandonedWriterLeavesNoFile) {
  TempDirectory state;
  {
    // Writer and folder are destroyed at the closing brace, with a rename added but before any
    // Seal.
    const StateDirectory directory = StateAt(state.path().string());
    JournalWriter writer;
    ASSERT_FALSE(writer.Begin(directory, RunStart{{}, "", 0}));
    writer.AddFolder("/a", {1, 2});
    writer.AddRename(std::string_view("a"), std::string_view("b"), 3);
  }
  // An unsealed writer that is destroyed leaves nothing in the folder.
  EXPECT_TRUE(FilesIn(state.path()).empty());
}

TEST(JournalWriting, TextsAreWrittenAsTheirNameBytes) {
  TempDirectory state;
  const StateDirectory directory = StateAt(state.path().string());
  JournalWriter writer;
  ASSERT_FALSE(writer.Begin(directory, RunStart{{}, "", 0}));
  writer.AddFolder("/a", {1, 2});
  // U+DCFF is the escaped byte 0xFF of a name that is not UTF-8.
  writer.AddRename(TextView(u"\u4e2d\xdcff"), TextView(u"plain"), 3);
  // TextView names are converted at Seal; this pair converts, so the seal succeeds.
  ASSERT_FALSE(writer.Seal());
  const LoadedJournal loaded = LoadAt(state.path().string(), writer.Id());
  ASSERT_TRUE(loaded.journal);
  // The first unit comes back as its UTF-8 bytes and the escape as the single raw byte 0xFF.
  EXPECT_EQ(loaded.journal->folders[0].renames[0].oldName, "\xe4\xb8\xad\xff");
  EXPECT_EQ(loaded.journal->folders[0].renames[0].newName, "plain");

  // A lone surrogate that is no escaped byte has no bytes: no journal.
  JournalWriter refused;
  // The same state folder, a second writer.
  ASSERT_FALSE(refused.Begin(directory, RunStart{{}, "", 0}));
  refused.AddFolder("/a", {1, 2});
  // U+D800 standing alone, outside the escaped-byte range, has no byte form.
  refused.AddRename(TextView(u"\xd800x"), TextView(u"y"), 3);
  // AddRename returns nothing; the name without bytes is reported when the writer seals.
  const std::optional<JournalError> error = refused.Seal();
  ASSERT_TRUE(error);
  // No journal was made for the run with the name that could not be converted.
  EXPECT_NE(error->message.find("has no bytes"), std::string::npos) << error->message;
}

TEST(JournalWriting, TextsOfEveryLengthAreTheirNameBytesWhereverAUnitIsNotAscii) {
  // Units at and past the edge of ASCII, each at every place of names of
  // every length around the eight-unit steps, in the old name and in the
  // new; the plan takes several buffers. A name has one unit at least.
  const char16_t edges[] = {0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xDC80, 0xFFFD};
  // Pairs of UTF-16 names, each later written as one rename.
  std::vector<std::pair<Text, Text>> renames;
  // Lengths 1 to 40 cover the steps of eight units and several units past each.
  for (std::size_t size = 1; size <= 40; ++size) {
    Text plain;
    for (std::size_t i = 0; i < size; ++i) {
      // Every ninth unit from the fifth is a newline, the rest lower-case letters by a formula, so
      // each plain name is ASCII only.
      plain += static_cast<char16_t>(i % 9 == 4 ? u'\n' : u'a' + (i * 7 + size) % 26);
    }
    // One plain pair for each length, the new name with ".new" appended.
    renames.emplace_back(plain, plain + u".new");
    // Each position of each length gets each of the eight edge units, once in the old name and
    // once in the new: 16 renames a position, so 40 + 16 × 820 = 13160 renames before the last.
    for (std::size_t at = 0; at < size; ++at) {
      for (const char16_t unit : edges) {
        Text edged = plain;
        edged[at] = unit;
        renames.emplace_back(edged, plain);
        renames.emplace_back(plain, edged);
      }
    }
  }
  // A character outside the basic plane, as a surrogate pair, in both names.
  renames.emplace_back(u"\U0001F600 a pair of twelve", u"\U0001F600");

  TempDirectory state;
  const StateDirectory directory = StateAt(state.path().string());
  JournalWriter writer;
  ASSERT_FALSE(writer.Begin(directory, RunStart{{}, "", 0}));
  writer.AddFolder("/a", {1, 2});
  // Inode i + 1, so each rename read back is told from the others.
  for (std::size_t i = 0; i < renames.size(); ++i) {
    writer.AddRename(TextView(renames[i].first), TextView(renames[i].second), i + 1);
  }
  ASSERT_FALSE(writer.Seal());
  const LoadedJournal loaded = LoadAt(state.path().string(), writer.Id());
  ASSERT_TRUE(loaded.journal) << loaded.error->message;
  // 4 << 16 is 262144 bytes.
  ASSERT_GT(fs::file_size(writer.Path()), 4u << 16);
  const JournalRenames& read = loaded.journal->folders[0].renames;
  ASSERT_EQ(read.size(), renames.size());
  for (std::size_t i = 0; i < renames.size(); ++i) {
    // Each expected name comes from EncodeName, so the writer's conversion must agree with it for
    // every case; it is dereferenced as each of these names has bytes.
    EXPECT_EQ(read[i], (JournalRename{*EncodeName(renames[i].first), *EncodeName(renames[i].second), i + 1}))
        << "rename " << i;
  }
}

TEST(JournalReading, DamagedTruncatedAndForeignFilesAreRefusedWithTheirReason) {
  TempDirectory state;
  Journal journal = SmallJournal();
  // No end, so the whole file is plan and every cut below falls inside it; with an end record a
  // cut inside the end still leaves a readable plan, as the next test shows.
  journal.end.reset();
  const std::string id = WriteJournal(state.path().string(), journal);
  const fs::path path = state.path() / (id + ".journal");
  // The good bytes, from which every damaged copy below is made.
  const std::string good = ReadBytes(path);

  struct Case {
    const char* what;
    std::string bytes;
    const char* phrase;
  };
  std::string newer = good;
  // Byte 8, just after the eight-byte magic, set to 2: the reader must name a newer format rather
  // than call the file damaged.
  newer[8] = 2;
  const Case cases[] = {
      {"empty", "", "is empty"},
      {"a text file", "20240501 renamed a to b\n", "is not a tesmar journal"},
      {"another format's magic", "TESMARK\n" + good.substr(8), "is not a tesmar journal"},
      {"a later format", newer, "newer tesmar (journal format 2"},
      {"cut inside the header", good.substr(0, 10), "truncated"},
      {"cut before the seal", good.substr(0, good.size() - 1), "truncated"},
  };
  // All cases reuse one file and one id, each overwriting the last.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // WriteBytes truncates, so each case's bytes are the whole file.
    WriteBytes(path, c.bytes);
    const LoadedJournal loaded = LoadAt(state.path().string(), id);
    ASSERT_FALSE(loaded.journal);
    EXPECT_NE(loaded.error->message.find(c.phrase), std::string::npos) << loaded.error->message;
    // Every refusal names the file's path as well as its reason.
    EXPECT_NE(loaded.error->message.find(path.string()), std::string::npos) << loaded.error->message;
  }
  // Every cut and every changed byte of the plan is found, none read as a
  // journal.
  for (std::size_t size = 0; size < good.size(); ++size) {
    // ParseJournal takes bytes without a file: every prefix, from empty to one byte short, must be
    // refused.
    EXPECT_FALSE(ParseJournal(std::string_view(good).substr(0, size)).journal) << "cut to " << size;
  }
  // Every byte of the plan flipped three ways, its low bit, its high bit and all bits; none of the
  // results may read as a journal.
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (const unsigned char flip : {0x01, 0x80, 0xFF}) {
      std::string damaged = good;
      damaged[at] = static_cast<char>(damaged[at] ^ flip);
      const ParsedJournal parsed = ParseJournal(damaged);
      EXPECT_FALSE(parsed.journal) << "byte " << at << " flipped by " << int(flip);
    }
  }
}

TEST(JournalReading, AnEndThatIsNotWholeLeavesThePlanAndNoEnd) {
  TempDirectory state;
  const std::string id = WriteJournal(state.path().string(), SmallJournal());
  const std::string good = ReadBytes(state.path() / (id + ".journal"));
  // The plan is everything but the last kEndRecordBytes; the end record is those bytes.
  const std::string plan = good.substr(0, good.size() - kEndRecordBytes);
  const std::string end = good.substr(plan.size());
  // The untouched file has its end.
  ASSERT_TRUE(ParseJournal(good).journal->end);

  // The end of another run's journal, pasted: its checksum runs on from
  // that other plan.
  Journal other = SmallJournal(kMay2024 + kSecond);
  // A second run one second later, so its id and its end differ.
  const std::string otherId = WriteJournal(state.path().string(), other);
  const std::string otherBytes = ReadBytes(state.path() / (otherId + ".journal"));
  const std::string otherEnd = otherBytes.substr(otherBytes.size() - kEndRecordBytes);
  // The two ends must differ, or pasting one in place of the other would test nothing.
  ASSERT_NE(otherEnd, end);

  // A torn end of its first 20 bytes, one stray byte after a whole end, and the other run's end.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"torn end", plan + end.substr(0, 20)},
      {"garbage after the end", good + "x"},
      {"pasted end", plan + otherEnd},
  };
  // Each byte of the end record in turn, flipped by 0x10.
  for (std::size_t at = 0; at < kEndRecordBytes; ++at) {
    std::string damaged = good;
    damaged[plan.size() + at] = static_cast<char>(damaged[plan.size() + at] ^ 0x10);
    cases.emplace_back("end byte " + std::to_string(at) + " changed", damaged);
  }
  // In every case the plan survives: a journal, no end, endDamaged set, and the folders of
  // SmallJournal unchanged.
  for (const auto& [what, bytes] : cases) {
    const ParsedJournal parsed = ParseJournal(bytes);
    ASSERT_TRUE(parsed.journal) << what << ": " << parsed.problem;
    EXPECT_FALSE(parsed.journal->end) << what;
    EXPECT_TRUE(parsed.journal->endDamaged) << what;
    EXPECT_EQ(parsed.journal->folders, SmallJournal().folders) << what;
  }
}

// A journal of many renames, over several reads of the file.
Journal LargeJournal() {
  // SmallJournal's folder filled with ManyNames(3000), inode k + 1, ended with all 3000 made.
  Journal journal = SmallJournal();
  JournalFolder& folder = journal.folders[0];
  folder.renames.clear();
  const auto names = ManyNames(3000);
  for (std::size_t k = 0; k < names.size(); ++k) folder.renames.push_back({names[k].first, names[k].second, k + 1});
  folder.renameCount = names.size();
  journal.end = RunEnd{RunOutcome::Completed, names.size(), 0, 0};
  return journal;
}

TEST(JournalReading, BytesReadInPiecesOfAnySizeGiveWhatTheWholeGives) {
  TempDirectory state;
  // Written through the writer, then read raw from disk.
  const std::string large = ReadBytes(state.path() / (WriteJournal(state.path().string(), LargeJournal()) + ".journal"));
  const std::string small = ReadBytes(state.path() / (WriteJournal(state.path().string(), SmallJournal()) + ".journal"));
  // Whole files, one with an extra byte, one cut by five, small ones cut to 7 and 40 bytes,
  // nothing, a five-byte head of the magic and plain text.
  std::vector<std::string> variants = {large, small, large + "x", large.substr(0, large.size() - 5), small.substr(0, 7),
                                       small.substr(0, 40), "", "TESMA", "not a journal at all"};
  // Damage at the head, just past the magic, early in the plan and deep inside it; the large
  // journal runs past all five positions.
  for (const std::size_t at : {0u, 9u, 30u, 5000u, 70000u}) {
    std::string damaged = large;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
    variants.push_back(damaged);
  }
  for (std::size_t v = 0; v < variants.size(); ++v) {
    // The answer for the whole string is the reference for every piece size.
    const ParsedJournal whole = ParseJournal(variants[v]);
    for (const std::size_t pieceSize : {1u, 3u, 8u, 17u, 4096u}) {
      SCOPED_TRACE("variant " + std::to_string(v) + " in pieces of " + std::to_string(pieceSize));
      std::size_t at = 0;
      // Each call hands out the next pieceSize bytes, or fewer at the tail, and moves at on; once
      // all are handed out it returns an empty view.
      const JournalBytes pieces = [&] {
        const std::string_view piece = std::string_view(variants[v]).substr(at, pieceSize);
        at += piece.size();
        return piece;
      };
      // Same problem text and same result for every piece size, from one byte to 4096, so the
      // reader keeps its state across piece edges.
      const ParsedJournal parsed = ParseJournal(pieces);
      EXPECT_EQ(parsed.problem, whole.problem);
      ASSERT_EQ(parsed.journal.has_value(), whole.journal.has_value());
      // When both refuse there are no fields to compare.
      if (!whole.journal) continue;
      EXPECT_EQ(parsed.journal->id, whole.journal->id);
      EXPECT_EQ(parsed.journal->arguments, whole.journal->arguments);
      EXPECT_EQ(parsed.journal->folders, whole.journal->folders);
      EXPECT_EQ(parsed.journal->end, whole.journal->end);
      EXPECT_EQ(parsed.journal->endDamaged, whole.journal->endDamaged);
    }
  }
}

int g_readsLeft = 0;  // reads that succeed before one fails with EIO

ssize_t ReadThenFail(int fd, void* bytes, std::size_t size) {
  // Post-decrement: with 3 left, three reads go through and the fourth fails; the count then stays
  // negative, so every later read fails too.
  if (g_readsLeft-- <= 0) return errno = EIO, -1;
  return ::read(fd, bytes, size);
}

TEST(JournalReading, AReadErrorAnywhereIsTheAnswerUnlessTheFileIsNoJournal) {
  TempDirectory state;
  const fs::path path = state.path() / (WriteJournal(state.path().string(), LargeJournal()) + ".journal");
  const std::string good = ReadBytes(path);
  ASSERT_GT(good.size(), std::size_t{3} << 16);  // more reads than one
  std::string damaged = good;
  damaged[12] = static_cast<char>(damaged[12] ^ 0x20);  // the run record's tag: the plan stops there
  struct Case {
    const char* what;
    std::string bytes;
    int readsLeft;
    const char* phrase;
  };
  // An empty phrase marks the one case expected to load. The all-'x' file of the same size gets
  // one good read, and that head alone shows it is no journal before the failing read.
  const Case cases[] = {
      {"a journal, at its first read", good, 0, "cannot read the journal"},
      {"a journal, near its end", good, 3, "cannot read the journal"},
      {"a journal damaged before the error", damaged, 1, "cannot read the journal"},
      {"no journal, whose head tells", std::string(good.size(), 'x'), 1, "is not a tesmar journal"},
      {"a journal read whole", good, 100, ""},
  };
  PosixCalls calls = PosixCalls::System();
  // Only read is replaced.
  calls.read = &ReadThenFail;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(path, c.bytes);
    // Set before each load, since the previous case used it up.
    g_readsLeft = c.readsLeft;
    // Reads by path through the given calls, so the injected read error reaches the reader.
    const LoadedJournal loaded = ReadJournalFile(path.string(), true, calls);
    if (*c.phrase == '\0') {
      ASSERT_TRUE(loaded.journal);
      // Read whole, the file gives back the large journal's folders.
      EXPECT_EQ(loaded.journal->folders, LargeJournal().folders);
      continue;
    }
    ASSERT_TRUE(loaded.error);
    EXPECT_NE(loaded.error->message.find(c.phrase), std::string::npos) << loaded.error->message;
  }
}

// Runs body in a child process (as nobody where the suite runs as root, so
// that modes bind); the child's exit status is body's.
int InChild(const std::function<int()>& body, bool unprivileged) {
  // The body runs only in the child; the parent waits for it and reads its exit status.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group first: once the user is no longer root, setgid would be refused. Exit 99 when
    // either fails, which the test reads as a skip.
    if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // -1 when the child did not exit normally, for example when killed by a signal, so it is never
  // taken for one of body's results.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(JournalWriting, AReadOnlyStateFolderGivesTheReasonAndLeavesNothing) {
  TempDirectory home;
  // 0755 so the child, once another user, can still enter the home.
  ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
  const fs::path readOnly = home.path() / "ro";
  fs::create_directory(readOnly);
  // Read-only for every user, its owner too.
  ASSERT_EQ(::chmod(readOnly.c_str(), 0555), 0);
  struct Case {
    fs::path stateFolder;
    const char* phrase;
  };
  // The state folder itself read-only, and one still to be made inside a
  // read-only parent.
  const fs::path existing = readOnly / "tesmar";
  // Opened for a moment to make the state folder inside, then read-only again before the cases
  // run.
  ASSERT_EQ(::chmod(readOnly.c_str(), 0755), 0);
  fs::create_directory(existing);
  // The state folder itself exists and is read-only.
  ASSERT_EQ(::chmod(existing.c_str(), 0555), 0);
  // The user's own, or it is refused before any file is made.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(existing.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod(readOnly.c_str(), 0555), 0);
  // The first case passes opening and fails when the journal file is created; the second fails
  // when the missing "new" folder is made inside the read-only parent.
  const Case cases[] = {{existing, "cannot create the journal"}, {readOnly / "new" / "tesmar", "cannot make the journal folder"}};
  for (const Case& c : cases) {
    int pipeFds[2];
    // A pipe carries the child's message back, since the child's memory is its own.
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int status = InChild(
        [&] {
          // In the child, as the other user where the suite runs as root; with create set, so the
          // missing folder is attempted.
          std::variant<StateDirectory, JournalError> opened = StateDirectory::Open(c.stateFolder.string(), true);
          std::optional<JournalError> error;
          if (const JournalError* failure = std::get_if<JournalError>(&opened)) {
            error = *failure;
          } else {
            JournalWriter writer;
            // Only when opening passed does a writer try to create its file.
            error = writer.Begin(std::get<StateDirectory>(opened), RunStart{{}, "", 0});
          }
          // Exit 1 means nothing failed, 2 a failure with another errno, 0 the expected EACCES.
          if (!error) return 1;
          (void)!::write(pipeFds[1], error->message.data(), error->message.size());
          return error->error == EACCES ? 0 : 2;
        },
        true);
    ::close(pipeFds[1]);
    // Zeroed and read one byte short, so the message always ends in a terminator.
    char message[4096] = {};
    (void)!::read(pipeFds[0], message, sizeof message - 1);
    ::close(pipeFds[0]);
    // Dropping to the other user failed, so the modes would not bind.
    if (status == 99) GTEST_SKIP() << "cannot run as another user here";
    EXPECT_EQ(status, 0) << message;
    EXPECT_NE(std::string(message).find(c.phrase), std::string::npos) << message;
    // Each message carries the system's text for EACCES.
    EXPECT_NE(std::string(message).find(std::strerror(EACCES)), std::string::npos) << message;
  }
  ::chmod(readOnly.c_str(), 0755);
  // Nothing was created in the read-only state folder, and no "new" folder in its parent.
  EXPECT_TRUE(FilesIn(existing).empty());
  EXPECT_FALSE(fs::exists(readOnly / "new"));
}

// The call to fail, its number among its kind (from 1) and its errno.
enum class Call { Mkdir, Open, Write, Fsync, Rename, Flock };
// Which call kind fails, read only when g_failAt is not 0.
Call g_failCall;
// 0 turns failing off.
int g_failAt = 0;
int g_failErrno = 0;
// One count for each Call, indexed by its enumerator.
int g_seen[6] = {};

bool FailsNow(Call call) {
  // Short-circuit: only calls of the chosen kind are counted, and only that counted call fails.
  // With Write at 3 the first two writes go through, the third fails with g_failErrno, and later
  // writes go through again.
  return g_failAt != 0 && call == g_failCall && ++g_seen[static_cast<int>(call)] == g_failAt;
}
int FailingMkdirat(int d, const char* n, mode_t m) {
  if (FailsNow(Call::Mkdir)) return errno = g_failErrno, -1;
  return ::mkdirat(d, n, m);
}
int FailingOpenat(int d, const char* n, int f, mode_t m) {
  if (FailsNow(Call::Open)) return errno = g_failErrno, -1;
  return ::openat(d, n, f, m);
}
ssize_t FailingWrite(int fd, const void* b, std::size_t s) {
  if (FailsNow(Call::Write)) return errno = g_failErrno, -1;
  return ::write(fd, b, s);
}
int FailingFsync(int fd) {
  if (FailsNow(Call::Fsync)) return errno = g_failErrno, -1;
  return ::fsync(fd);
}
int FailingRenameat2(int od, const char* o, int nd, const char* n, unsigned f) {
  if (FailsNow(Call::Rename)) return errno = g_failErrno, -1;
  return ::renameat2(od, o, nd, n, f);
}
int FailingFlock(int fd, int op) {
  if (FailsNow(Call::Flock)) return errno = g_failErrno, -1;
  return ::flock(fd, op);
}

// Every call a failure can be put into, each passing through to the real call until it is told to
// fail.
PosixCalls FailingCalls() {
  PosixCalls calls = PosixCalls::System();
  calls.mkdirat = &FailingMkdirat;
  calls.openat = &FailingOpenat;
  calls.write = &FailingWrite;
  calls.fsync = &FailingFsync;
  calls.renameat2 = &FailingRenameat2;
  calls.flock = &FailingFlock;
  return calls;
}

TEST(JournalWriting, EachFailingCallGivesItsReasonAndLeavesNoJournal) {
  struct Case {
    const char* what;
    Call call;
    int at;
    int error;
    const char* phrase;
  };
  // The first two fail in opening the state folder, the others in writing.
  const Case cases[] = {
      {"the state folder cannot be made", Call::Mkdir, 1, EROFS, "cannot make the journal folder"},
      {"the state folder cannot be opened", Call::Open, 1, EACCES, "cannot open the journal folder"},
      {"the file cannot be created", Call::Open, 1, EROFS, "cannot create the journal"},
      {"the file cannot be locked", Call::Flock, 1, ENOLCK, "cannot lock the journal"},
      {"the disk is full at the first write", Call::Write, 1, ENOSPC, "cannot write the journal"},
      {"the disk is full later in the plan", Call::Write, 3, ENOSPC, "cannot write the journal"},
      {"the quota is used up", Call::Write, 2, EDQUOT, "cannot write the journal"},
      {"the file cannot be made durable", Call::Fsync, 1, EIO, "cannot make the journal durable"},
      {"the journal cannot be named", Call::Rename, 1, EIO, "cannot name the journal"},
      {"the folder cannot be made durable", Call::Fsync, 2, EIO, "cannot make the journal folder durable"},
  };
  // The same calls for every case; what fails, and when, is set through the globals.
  const PosixCalls calls = FailingCalls();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    TempDirectory home;
    const std::string stateFolder = (home.path() / "tesmar").string();
    // Arms the failure and zeroes every count.
    const auto failFromHere = [&] {
      g_failCall = c.call;
      g_failAt = c.at;
      g_failErrno = c.error;
      std::fill(std::begin(g_seen), std::end(g_seen), 0);
    };
    std::optional<JournalError> error;
    // The first two cases arm before the folder is opened, so the mkdirat or openat that fails is
    // the folder's own.
    if (i < 2) {
      failFromHere();
      std::variant<StateDirectory, JournalError> opened = StateDirectory::Open(stateFolder, true, calls);
      if (const JournalError* failure = std::get_if<JournalError>(&opened)) error = *failure;
    } else {
      // The other cases open the folder while nothing is armed.
      const StateDirectory state = StateAt(stateFolder, calls);
      // Armed only now, so counts start with the writer: Open 1 is the journal file, Fsync 1 the
      // file and Fsync 2 the folder.
      failFromHere();
      JournalWriter writer(calls);
      error = writer.Begin(state, RunStart{{"--prefix", "x"}, "", 0});
      if (!error) {
        writer.AddFolder("/a", {1, 2});
        // Enough for several writes.
        for (int k = 0; k < 2000 && !error; ++k) writer.AddRename(Name(100, 'a') + std::to_string(k), Name(100, 'b') + std::to_string(k), 5);
        error = writer.Seal();
        // A seal that failed leaves the writer unsealed.
        EXPECT_FALSE(writer.Sealed());
      }
    }
    // Disarmed at once, so nothing after the case is failed.
    g_failAt = 0;
    ASSERT_TRUE(error);
    // The errno of the failing call is kept in the error.
    EXPECT_EQ(error->error, c.error);
    EXPECT_NE(error->message.find(c.phrase), std::string::npos) << error->message;
    EXPECT_NE(error->message.find(std::strerror(c.error)), std::string::npos) << error->message;
    // Every message names the state folder, so the user sees where.
    EXPECT_NE(error->message.find(stateFolder), std::string::npos) << error->message;
    // Whichever call failed, neither a journal nor a partial file is left in the state folder.
    EXPECT_TRUE(FilesIn(stateFolder).empty());
  }
}

TEST(JournalWriting, AnEndThatCannotBeWrittenLeavesAnInterruptedJournal) {
  TempDirectory state;
  const PosixCalls calls = FailingCalls();
  std::string id;
  std::optional<JournalError> error;
  {
    const StateDirectory directory = StateAt(state.path().string(), calls);
    JournalWriter writer(calls);
    ASSERT_FALSE(writer.Begin(directory, RunStart{{}, "", 0}));
    writer.AddFolder("/a", {1, 2});
    writer.AddRename(std::string_view("a"), std::string_view("b"), 3);
    ASSERT_FALSE(writer.Seal());
    id = writer.Id();
    // Armed only after the seal, so the first write of the end is the one that fails.
    g_failCall = Call::Write;
    g_failAt = 1;
    g_failErrno = ENOSPC;
    std::fill(std::begin(g_seen), std::end(g_seen), 0);
    // End reports the failure with the ENOSPC reason.
    error = writer.End(RunEnd{RunOutcome::Completed, 1, 0, 0});
    g_failAt = 0;
  }
  ASSERT_TRUE(error);
  EXPECT_NE(error->message.find(std::strerror(ENOSPC)), std::string::npos);
  const LoadedJournal loaded = LoadAt(state.path().string(), id);
  ASSERT_TRUE(loaded.journal);
  // The journal still loads with its plan and no end: what an interrupted run leaves.
  EXPECT_FALSE(loaded.journal->end);
}

// A child process that holds a journal (or a folder's lock) until it is
// told to end or killed.
class Holder {
 public:
  // The constructor returns only once the child has run take and holds what it took.
  explicit Holder(const std::function<void()>& take) {
    int ready[2];
    int finish[2];
    // Two pipes: the child writes one byte on ready; nothing is ever written on finish, its
    // closing is the signal to end.
    if (::pipe(ready) != 0 || ::pipe(finish) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    // The child closes the ends it does not use; its copy of finish's write end has to go, or its
    // read would never see end-of-file.
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(finish[1]);
      // take's locals die when it returns, so whatever must stay held lives in statics of the
      // lambdas; _exit later runs no static destructors.
      take();
      (void)!::write(ready[1], "x", 1);
      // Blocks until the parent closes finish_, when read returns 0, or until the child is killed.
      char byte;
      (void)!::read(finish[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(finish[0]);
    // The parent keeps only finish's write end; closing it lets the child end.
    finish_ = finish[1];
    // Waits for the child's byte; if the child dies inside take, the read sees end-of-file and the
    // constructor returns all the same.
    char byte;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
  }
  // Kills the child unless it already ended.
  ~Holder() { Kill(); }
  void Kill() {
    // pid_ is -1 after Kill or EndAfter, so a second call does nothing.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(finish_);
    // Killed and reaped; the child never ran its own clean-up.
    pid_ = -1;
  }
  // Lets the child end by itself after delay.
  void EndAfter(std::chrono::milliseconds delay) {
    ::usleep(static_cast<useconds_t>(delay.count() * 1000));
    ::close(finish_);
    ::waitpid(pid_, nullptr, 0);
    // Closing finish_ lets the child's read return, so it exits by itself and is reaped here.
    pid_ = -1;
  }

 private:
  // -1 whenever no child is held.
  pid_t pid_ = -1;
  int finish_ = -1;
};

TEST(JournalLocks, AJournalOfALiveRunIsNeverTakenForAnInterruptedOne) {
  TempDirectory state;
  const std::string stateFolder = state.path().string();
  Holder live([&] {
    // Statics, so directory and writer outlive the lambda in the child and the sealed journal
    // stays open. Its time is 90 days before kMay2024, old enough for any age rule.
    static const StateDirectory directory = StateAt(stateFolder);
    static JournalWriter writer;  // lives until the child is killed
    (void)writer.Begin(directory, RunStart{{"--prefix", "x"}, "", kMay2024 - 90 * kDay});
    writer.AddFolder("/a", {1, 2});
    writer.AddRename(std::string_view("a"), std::string_view("x_a"), 3);
    (void)writer.Seal();
  });
  // Listed while the child still holds the sealed journal: live, and not interrupted.
  History history = HistoryAt(stateFolder, {1, 2}, "/a");
  ASSERT_EQ(history.runs.size(), 1u);
  EXPECT_TRUE(history.runs[0].live);
  EXPECT_FALSE(history.runs[0].interrupted);
  // Not even the strictest retention removes it.
  EXPECT_TRUE(RetainAt(stateFolder, kMay2024, RetentionLimits{0, std::chrono::hours(0)}).removed.empty());

  // The child is killed without ending the run.
  live.Kill();
  history = HistoryAt(stateFolder, {1, 2}, "/a");
  ASSERT_EQ(history.runs.size(), 1u);
  EXPECT_FALSE(history.runs[0].live);
  // The same journal, now held by no one and without an end: interrupted.
  EXPECT_TRUE(history.runs[0].interrupted);
  // Killed, it has no end record: kept for its undo.
  EXPECT_TRUE(RetainAt(stateFolder, kMay2024, RetentionLimits{0, std::chrono::hours(0)}).removed.empty());
  // Both retention passes left the one journal.
  EXPECT_EQ(FilesIn(stateFolder).size(), 1u);
}

// flock as a network file system gives it: refused on folders.
int FolderRefusingFlock(int fd, int operation) {
  struct stat status {};
  // fstat decides: a folder is refused with EOPNOTSUPP, any other file goes to the real flock.
  if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) return errno = EOPNOTSUPP, -1;
  return ::flock(fd, operation);
}

PosixCalls FolderRefusingCalls() {
  PosixCalls calls = PosixCalls::System();
  calls.flock = &FolderRefusingFlock;
  return calls;
}

// A folder to lock, opened as a run opens it.
class LockedFolder {
 public:
  // fd_ is opened from folder_'s path, which relies on folder_ being declared first, so it is made
  // first. O_DIRECTORY lets only a folder open, and close-on-exec keeps it from programs a child
  // might run.
  LockedFolder() : fd_(::open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~LockedFolder() { ::close(fd_); }
  int Descriptor() const { return fd_; }
  FolderIdentity Identity() const {
    struct stat status {};
    ::fstat(fd_, &status);
    // Device and inode of the open folder, the same order the later tests build identities in.
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  }

 private:
  TempDirectory folder_;
  int fd_;
};

TEST(FolderLocks, ASecondRunInTheSameFolderWaitsThenIsRefusedWhateverItsStateFolder) {
  struct Case {
    const char* what;
    PosixCalls calls;
    bool sameStateFolder;  // the lock file binds only runs of one state folder
  };
  const Case cases[] = {
      {"flock on the folder, two state folders", PosixCalls::System(), false},
      {"the lock file where the folder refuses flock", FolderRefusingCalls(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory firstHome;
    TempDirectory secondHome;
    const std::string firstState = firstHome.path().string();
    // In the lock-file case both runs use one state folder, as the lock file binds only them;
    // otherwise each has its own.
    const std::string secondState = c.sameStateFolder ? firstState : secondHome.path().string();
    LockedFolder folder;
    LockedFolder otherFolder;
    // The first run holds the folder's lock in a child process.
    Holder first([&] {
      static const StateDirectory state = StateAt(firstState, c.calls);
      static FolderLock lock(c.calls);
      (void)lock.Take(folder.Descriptor(), folder.Identity(), "/a", &state);
    });
    // The second run, in this process, with its own state folder or the same.
    const StateDirectory state = StateAt(secondState, c.calls);
    FolderLock second(c.calls);
    const auto start = std::chrono::steady_clock::now();
    // The path is given with a literal backslash and letters, and the message repeats it
    // unchanged.
    const std::optional<JournalError> refused =
        second.Take(folder.Descriptor(), folder.Identity(), "/a/b\\x0A", &state, std::chrono::milliseconds(300));
    // Take waited the whole 300 ms before giving up.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    ASSERT_TRUE(refused);
    // busy marks the refusal as another run's lock rather than a failure.
    EXPECT_TRUE(refused->busy);
    EXPECT_EQ(refused->message, "another tesmar run is working in '/a/b\\x0A'; try again when it has ended");
    EXPECT_FALSE(second.Held());

    // Another folder is free.
    FolderLock other(c.calls);
    // A timeout of 0 waits not at all; the free folder is taken at once.
    EXPECT_FALSE(other.Take(otherFolder.Descriptor(), otherFolder.Identity(), "/c", &state, std::chrono::milliseconds(0)));
    EXPECT_TRUE(other.Held());
    // Only where the folder refused flock is the lock held through a file.
    EXPECT_EQ(other.ByLockFile(), c.sameStateFolder);
    // Two lock files in the lock-file case, the first run's and this one's; none where flock on
    // folders works.
    EXPECT_EQ(FilesIn(firstState).size(), c.sameStateFolder ? 2u : 0u);

    // A run that ends while the second waits lets it in.
    std::thread ender([&] { first.EndAfter(std::chrono::milliseconds(200)); });
    // The ender closes the first run's pipe after 200 ms; meanwhile this Take may wait up to 5 s,
    // so it gets the lock once the first run ends.
    const std::optional<JournalError> taken =
        second.Take(folder.Descriptor(), folder.Identity(), "/a", &state, std::chrono::milliseconds(5000));
    // Joined before the checks, so the first run has ended and been reaped.
    ender.join();
    EXPECT_FALSE(taken) << taken->message;
    EXPECT_TRUE(second.Held());
    // The lock files go with their locks.
    second.Release();
    other.Release();
    // After both locks are released, neither state folder holds a lock file.
    EXPECT_TRUE(FilesIn(firstState).empty());
    EXPECT_TRUE(FilesIn(secondState).empty());
  }
}

TEST(FolderLocks, AKilledHolderLeavesALockThatIsFreeAgain) {
  // Once with flock on the folder, once with the lock file.
  for (const PosixCalls& calls : {PosixCalls::System(), FolderRefusingCalls()}) {
    TempDirectory home;
    const std::string stateFolder = home.path().string();
    LockedFolder folder;
    Holder killed([&] {
      static const StateDirectory state = StateAt(stateFolder, calls);
      static FolderLock lock(calls);
      (void)lock.Take(folder.Descriptor(), folder.Identity(), "/a", &state);
    });
    // Killed while holding the lock, without releasing it.
    killed.Kill();
    const StateDirectory state = StateAt(stateFolder, calls);
    FolderLock lock(calls);
    // Taken at once with no waiting: nothing the dead holder left blocks the folder.
    EXPECT_FALSE(lock.Take(folder.Descriptor(), folder.Identity(), "/a", &state, std::chrono::milliseconds(0)));
    EXPECT_TRUE(lock.Held());
  }
}

TEST(FolderLocks, AFolderThatRefusesFlockWithoutAStateFolderGoesUnlocked) {
  const PosixCalls calls = FolderRefusingCalls();
  LockedFolder folder;
  FolderLock lock(calls);
  // With no state folder there is nowhere for a lock file: Take reports no error, yet nothing is
  // held and the run goes on unlocked.
  EXPECT_FALSE(lock.Take(folder.Descriptor(), folder.Identity(), "/a", nullptr, std::chrono::milliseconds(0)));
  EXPECT_FALSE(lock.Held());
}

TEST(JournalRetention, KeepsTheNewestFiftyOrThirtyDaysWhicheverKeepsMoreButNeverAnOpenJournal) {
  struct Case {
    const char* what;
    std::vector<int> agesInDays;  // one journal each, with an end record
    std::vector<int> withoutEnd;  // indices into agesInDays
    std::size_t kept;
  };
  // Sixty journals, all 40 days old.
  std::vector<int> sixtyOld(60, 40);
  std::vector<int> fiftyFiveRecent(55, 3);
  // Fifty-five 3 days old, then five 45 days old.
  fiftyFiveRecent.insert(fiftyFiveRecent.end(), 5, 45);
  std::vector<int> tenOld(10, 100);
  std::vector<int> spread;
  // One journal for each age from 0 to 69 days.
  for (int i = 0; i < 70; ++i) spread.push_back(i);  // 0 to 69 days
  // Expected counts under the rule kept here: the newest fifty or all under thirty days, whichever
  // is more, plus any without an end.
  const Case cases[] = {
      {"sixty old runs: the newest fifty", sixtyOld, {}, 50},
      {"fifty-five recent and five old: the recent ones", fiftyFiveRecent, {}, 55},
      {"ten very old runs: all", tenOld, {}, 10},
      {"seventy over seventy days: the fifty newest (all under thirty days among them)", spread, {}, 50},
      {"sixty old runs, two interrupted among the oldest", sixtyOld, {58, 59}, 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory state;
    const std::string stateFolder = state.path().string();
    std::vector<std::pair<std::int64_t, std::string>> written;  // time, id
    for (std::size_t i = 0; i < c.agesInDays.size(); ++i) {
      // Journal i is also i seconds older, so every time and id differs and a higher index is
      // older.
      Journal journal = SmallJournal(kMay2024 - c.agesInDays[i] * kDay - static_cast<std::int64_t>(i) * kSecond);
      // The indices in withoutEnd get no end record.
      if (std::find(c.withoutEnd.begin(), c.withoutEnd.end(), static_cast<int>(i)) != c.withoutEnd.end()) {
        journal.end.reset();
      }
      written.emplace_back(journal.time, WriteJournal(stateFolder, journal));
    }
    // Files that are no journals are not retention's.
    state.WriteFile("notes.txt", "mine");
    // Named like a journal but with another ending, so retention must leave it.
    state.WriteFile("19990101-000000-000000-00000000.journal.bak", "mine");
    // The default limits.
    const RetentionResult result = RetainAt(stateFolder, kMay2024);
    EXPECT_TRUE(result.problems.empty());
    std::vector<std::string> left = FilesIn(stateFolder);
    // The kept journals plus the two files that are no journals.
    EXPECT_EQ(left.size(), c.kept + 2);
    // What is left is the newest, plus the interrupted ones.
    std::sort(written.begin(), written.end(), std::greater<>());
    for (std::size_t i = 0; i < written.size(); ++i) {
      // Matched by the time it was written with, since written has been re-sorted newest first.
      const bool interrupted = [&] {
        for (int index : c.withoutEnd) {
          if (written[i].first == kMay2024 - c.agesInDays[index] * kDay - index * kSecond) return true;
        }
        return false;
      }();
      // Younger than thirty days.
      const bool recent = kMay2024 - written[i].first < 30 * kDay;
      // For sixty old runs with 58 and 59 interrupted: the 50 newest, indices 0 to 49, plus those
      // two, 52 in all.
      const bool expected = i < 50 || recent || interrupted;
      EXPECT_EQ(fs::exists(state.path() / (written[i].second + ".journal")), expected) << i;
    }
  }
}

TEST(JournalRetention, AFileOfARunThatStoppedBeforeItsSealGoesOnlyWhenOldAndUnlocked) {
  TempDirectory state;
  const std::string stateFolder = state.path().string();
  // Files that hold only the magic, as a run that stopped before its seal leaves them.
  state.WriteFile("20240101-000000-000000-0000aaaa.partial", "TESMARJ\n");
  state.WriteFile("20240101-000000-000000-0000bbbb.partial", "TESMARJ\n");
  // The second is held under flock by this process, as a run still writing it would hold it.
  const int locked = ::open((state.path() / "20240101-000000-000000-0000bbbb.partial").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(locked, LOCK_EX), 0);
  // Young: not yet locked by the run that is making it, perhaps.
  EXPECT_TRUE(RetainAt(stateFolder, NowNanoseconds()).removed.empty());
  // Two minutes later the unlocked file goes and the locked one stays. Both names carry a time
  // long past, so the time in a name is not what kept them at the first call.
  const RetentionResult result = RetainAt(stateFolder, NowNanoseconds() + 120 * kSecond);
  // Removed entries are ids, without the file's ending.
  EXPECT_EQ(result.removed, std::vector<std::string>{"20240101-000000-000000-0000aaaa"});
  ::close(locked);
}

TEST(JournalRetention, TheSizeBoundTakesTheOldestFamiliesButNeverOneThatMustStay) {
  struct Run {
    int ageInDays;
    std::uint64_t folder = 42;  // the folder's inode
    int reverses = -1;          // the index of the run it undoes
    // false writes no end record: an interrupted run.
    bool ended = true;
  };
  struct Case {
    const char* what;
    std::vector<Run> runs;  // oldest first
    std::vector<int> kept;
    std::vector<int> youngForSize;  // of those removed
    bool damagedFile = false;       // plus a large damaged file
  };
  // Six runs 6 to 1 days old in one folder, all ended, the newest last.
  const std::vector<Run> six = {{6}, {5}, {4}, {3}, {2}, {1}};
  // The oldest interrupted.
  std::vector<Run> oldestInterrupted = six;
  oldestInterrupted[0].ended = false;
  // The oldest alone in folder 43, so it is that folder's latest run.
  std::vector<Run> oldestAloneInItsFolder = six;
  oldestAloneInItsFolder[0].folder = 43;
  // Run 1 undoes run 0.
  std::vector<Run> undone = six;
  undone[1].reverses = 0;
  std::vector<Run> undoneElsewhere = undone;
  // Runs 0 and 1 both in folder 43, where run 1, the undo, is the latest.
  undoneElsewhere[0].folder = undoneElsewhere[1].folder = 43;
  // Three runs over thirty days old, three within.
  const std::vector<Run> someOld = {{40}, {39}, {38}, {3}, {2}, {1}};
  // The bound holds three and a half small journals, so six leave three. Where run 0 must stay, it
  // and the two newest make the three. In the undo case runs 0 and 1 go together with run 2.
  const Case cases[] = {
      {"the oldest go until the rest is within the bound", six, {3, 4, 5}, {0, 1, 2}},
      {"an interrupted run stays past the bound", oldestInterrupted, {0, 4, 5}, {1, 2, 3}},
      {"a folder's latest run stays past the bound", oldestAloneInItsFolder, {0, 4, 5}, {1, 2, 3}},
      {"a run and its undo go together", undone, {3, 4, 5}, {0, 1, 2}},
      {"a run whose undo is its folder's latest stays with it", undoneElsewhere, {0, 1, 5}, {2, 3, 4}},
      {"only young ones removed for size are told", someOld, {3, 4, 5}, {}},
      {"a damaged file neither counts nor goes", {{3}, {2}, {1}}, {0, 1, 2}, {}, true},
  };
  // The size in bytes of one small journal, the unit of the bound.
  std::uint64_t unit = 0;
  {
    TempDirectory scratch;
    unit = fs::file_size(scratch.path() / (WriteJournal(scratch.path().string(), SmallJournal()) + ".journal"));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory home;
    const std::string stateFolder = home.path().string();
    std::vector<std::string> ids;
    for (const Run& run : c.runs) {
      Journal journal = SmallJournal(kMay2024 - run.ageInDays * kDay, {7, run.folder});
      // The id of the earlier run it undoes.
      if (run.reverses >= 0) journal.reverses = ids[static_cast<std::size_t>(run.reverses)];
      if (!run.ended) journal.end.reset();
      ids.push_back(WriteJournal(stateFolder, journal));
    }
    const std::string damaged = "20240101-000000-000000-0000dead.journal";
    // A file a hundred units long with only the magic and filler: alone it would break the bound,
    // yet it is neither counted nor removed.
    if (c.damagedFile) home.WriteFile(damaged, "TESMARJ\n" + std::string(100 * unit, 'x'));
    // Three and a half journals' worth; the count and age rules keep all.
    const RetentionResult result = RetainAt(stateFolder, kMay2024, RetentionLimits{50, std::chrono::hours(24 * 30), unit * 7 / 2});
    // Nothing went wrong while removing.
    EXPECT_TRUE(result.problems.empty());
    std::vector<std::string> expectedLeft;
    for (const int i : c.kept) expectedLeft.push_back(ids[static_cast<std::size_t>(i)] + ".journal");
    if (c.damagedFile) expectedLeft.push_back(damaged);
    std::sort(expectedLeft.begin(), expectedLeft.end());
    // Exactly the expected journals are left, plus the damaged file where there is one.
    EXPECT_EQ(FilesIn(stateFolder), expectedLeft);
    std::vector<std::string> young;
    for (const int i : c.youngForSize) young.push_back(ids[static_cast<std::size_t>(i)]);
    // removedYoungForSize holds the ids removed for size alone while under thirty days; in the
    // someOld case the removed runs are 38 to 40 days old, so none is told.
    std::vector<std::string> told = result.removedYoungForSize;
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, young);
    // The index forgets what went.
    const History history = HistoryAt(stateFolder, {7, 42}, "");
    // Every run still listed has its journal on disk.
    for (const RunSummary& run : history.runs) {
      EXPECT_TRUE(fs::exists(home.path() / (run.journal.id + ".journal"))) << run.journal.id;
    }
  }
}

TEST(JournalHistory, TheRunsOfAFolderNewestFirstWithHowTheyEndedAndWhetherUndone) {
  TempDirectory state;
  TempDirectory work;
  const std::string stateFolder = state.path().string();
  const FolderIdentity photos{7, 42};
  // Writes SmallJournal with the given time, identity, end and reverses, and returns its id.
  const auto run = [&](std::int64_t time, FolderIdentity identity, std::optional<RunEnd> end, std::string reverses = {}) {
    Journal journal = SmallJournal(time, identity);
    journal.end = end;
    journal.reverses = std::move(reverses);
    return WriteJournal(stateFolder, journal);
  };
  const RunEnd completed{RunOutcome::Completed, 2, 0, 0};
  // Runs one second apart, so newest first is a fixed order.
  const std::string first = run(kMay2024, photos, completed);
  // In folder 43, so it is not among the runs of photos.
  const std::string elsewhere = run(kMay2024 + kSecond, {7, 43}, completed);
  const std::string failed = run(kMay2024 + 2 * kSecond, photos, RunEnd{RunOutcome::Failed, 1, 1, 0});
  // undo reverses first, redo reverses undo.
  const std::string undo = run(kMay2024 + 3 * kSecond, photos, completed, first);
  const std::string redo = run(kMay2024 + 4 * kSecond, photos, completed, undo);
  const std::string signalled = run(kMay2024 + 5 * kSecond, photos, RunEnd{RunOutcome::Signalled, 1, 0, SIGINT});
  // An undo of the signalled run that failed with nothing made.
  const std::string undoOfSignalled = run(kMay2024 + 6 * kSecond, photos, RunEnd{RunOutcome::Failed, 0, 0, 0}, signalled);
  // A journal name over bytes that are no journal: listed as unreadable.
  state.WriteFile("20240501-000000-000000-deadbeef.journal", "not a journal at all");

  // The path given matches no journal, so runs are found by identity alone.
  History history = HistoryAt(stateFolder, photos, "/somewhere/else");
  std::vector<std::string> ids;
  for (const RunSummary& summary : history.runs) ids.push_back(summary.journal.id);
  // Newest first; the run of folder 43 is not listed.
  EXPECT_EQ(ids, (std::vector<std::string>{undoOfSignalled, signalled, redo, undo, failed, first}));
  ASSERT_EQ(history.unreadable.size(), 1u);
  EXPECT_NE(history.unreadable[0].error.message.find("is not a tesmar journal"), std::string::npos);
  EXPECT_EQ(history.unreadable[0].id, "20240501-000000-000000-deadbeef");
  // Nothing is known of the unreadable file's folders.
  EXPECT_FALSE(history.unreadable[0].folders);

  // Every id looked up here is in the list.
  const auto find = [&](const std::string& id) -> const RunSummary& {
    return *std::find_if(history.runs.begin(), history.runs.end(), [&](const RunSummary& s) { return s.journal.id == id; });
  };
  EXPECT_EQ(find(first).reversedBy, undo);
  // first was undone by undo, but undo was undone by redo, so first counts as not undone.
  EXPECT_FALSE(find(first).undone);  // its undo was undone: redone
  EXPECT_EQ(find(undo).reversedBy, redo);
  // undo's own undo, redo, completed, so undo is undone.
  EXPECT_TRUE(find(undo).undone);
  EXPECT_FALSE(find(redo).undone);
  // An undo that failed part-way is no undo.
  EXPECT_EQ(find(signalled).reversedBy, undoOfSignalled);
  // The undo of the signalled run failed with nothing made, so the run counts as not undone.
  EXPECT_FALSE(find(signalled).undone);
  EXPECT_EQ(find(signalled).journal.end->signal, static_cast<std::uint32_t>(SIGINT));
  EXPECT_EQ(find(failed).journal.end->outcome, RunOutcome::Failed);
  EXPECT_EQ(find(first).journal.arguments, (std::vector<std::string>{"--prefix", "x_"}));
  EXPECT_EQ(find(first).journal.RenameCount(), 2u);
  EXPECT_TRUE(find(first).journal.folders[0].renames.empty());  // counts only
  // Found by identity, not by its path.
  EXPECT_FALSE(find(first).matchedByPath);

  // A folder whose identity changed (remounted) is found by its path.
  history = HistoryAt(stateFolder, {99, 99}, "/home/a/photos");
  // Every SmallJournal names "/home/a/photos", so all seven runs, the one of folder 43 among them,
  // match by path when the identity matches none.
  EXPECT_EQ(history.runs.size(), 7u);
  EXPECT_TRUE(history.runs[0].matchedByPath);
  // An unknown identity and an unknown path find nothing.
  EXPECT_TRUE(HistoryAt(stateFolder, {99, 99}, "/nowhere").runs.empty());
  // A fresh state folder, made by StateAt, holds no runs.
  EXPECT_TRUE(HistoryAt((work.path() / "never-made").string(), photos, "").runs.empty());
}

TEST(JournalHistory, AFolderMovedSinceItsRunIsFoundByItsIdentity) {
  TempDirectory state;
  TempDirectory work;
  work.MakeDirectory("before");
  struct stat folder {};
  ASSERT_EQ(::stat((work.path() / "before").c_str(), &folder), 0);
  // Device and inode of "before", in FolderIdentity's order.
  const FolderIdentity identity{static_cast<std::uint64_t>(folder.st_dev), static_cast<std::uint64_t>(folder.st_ino)};
  Journal journal = SmallJournal(kMay2024, identity);
  journal.folders[0].path = (work.path() / "before").string();
  const std::string id = WriteJournal(state.path().string(), journal);
  // A rename within one file system keeps device and inode, so "after" has the journal's identity.
  fs::rename(work.path() / "before", work.path() / "after");
  struct stat moved {};
  ASSERT_EQ(::stat((work.path() / "after").c_str(), &moved), 0);
  // The new identity and the new path; the journal holds only the old path.
  const History history = HistoryAt(state.path().string(),
                                      {static_cast<std::uint64_t>(moved.st_dev), static_cast<std::uint64_t>(moved.st_ino)},
                                      (work.path() / "after").string());
  ASSERT_EQ(history.runs.size(), 1u);
  EXPECT_EQ(history.runs[0].journal.id, id);
  // The match came from the identity, not the path.
  EXPECT_FALSE(history.runs[0].matchedByPath);
}

TEST(JournalLoading, AnIdThatIsNoRunIdIsRefusedBeforeAnyPathIsMade) {
  TempDirectory state;
  // A path that climbs out of the folder, an empty id, and two that differ from the well-formed id
  // below in a single part: capitals in the last part, and other digits in the first.
  for (const char* id : {"../../etc/passwd", "", "20240501-120304-123456-1A2B3C4D", "20241301-120304-123456-1a2b3c4d"}) {
    const LoadedJournal loaded = LoadAt(state.path().string(), id);
    ASSERT_FALSE(loaded.journal) << id;
    EXPECT_NE(loaded.error->message.find("is no run id"), std::string::npos) << loaded.error->message;
  }
  // A well-formed id with no file behind it gets its own message.
  const LoadedJournal missing = LoadAt(state.path().string(), "20240501-120304-123456-1a2b3c4d");
  ASSERT_FALSE(missing.journal);
  EXPECT_NE(missing.error->message.find("no journal of the run"), std::string::npos) << missing.error->message;
}

// Only owner and mode are set; every other field is zero.
struct stat StatusOf(uid_t owner, mode_t mode) {
  struct stat status {};
  status.st_uid = owner;
  status.st_mode = mode;
  return status;
}

TEST(StateFolder, NoOtherUserMayChangeItOrAnyFolderAboveIt) {
  constexpr uid_t kMe = 1000;
  constexpr uid_t kOther = 1001;
  // A folder owned by the user with mode 0700.
  const struct stat mine = StatusOf(kMe, S_IFDIR | 0700);
  // A folder owned by root with mode 0755.
  const struct stat root = StatusOf(0, S_IFDIR | 0755);
  struct Case {
    const char* what;
    struct stat folder;
    std::vector<struct stat> above;
    std::optional<std::size_t> doubtAt;  // the level of the folder in doubt
    const char* why;
  };
  // In above the parent comes first, then its parent, matching the levels: 0 is the state folder
  // itself, 1 its parent, 2 the one above.
  const Case cases[] = {
      {"mine, under root's folders", mine, {StatusOf(kMe, S_IFDIR | 0755), root, root}, std::nullopt, ""},
      {"mine and readable by all", StatusOf(kMe, S_IFDIR | 0755), {root}, std::nullopt, ""},
      {"under a sticky folder every user may write (/tmp)", mine, {StatusOf(0, S_IFDIR | 01777), root}, std::nullopt, ""},
      {"under a folder of my group's that it may write", mine, {StatusOf(kMe, S_IFDIR | 0775), root}, std::nullopt, ""},
      {"another user's", StatusOf(kOther, S_IFDIR | 0700), {root}, 0, "is owned by user 1001, not by user 1000"},
      {"root's, for a user", StatusOf(0, S_IFDIR | 0700), {root}, 0, "is owned by user 0"},
      {"writable by its group", StatusOf(kMe, S_IFDIR | 0770), {root}, 0, "writable by other users"},
      {"writable by every user", StatusOf(kMe, S_IFDIR | 0777), {root}, 0, "writable by other users"},
      {"writable by every user, sticky", StatusOf(kMe, S_IFDIR | 01777), {root}, 0, "writable by other users"},
      {"no folder", StatusOf(kMe, S_IFREG | 0600), {root}, 0, "is no folder"},
      {"its parent another user's", mine, {StatusOf(kOther, S_IFDIR | 0755), root}, 1, "is owned by user 1001"},
      {"a folder further up writable by all, not sticky", mine, {StatusOf(kMe, S_IFDIR | 0755), StatusOf(0, S_IFDIR | 0777), root},
       2, "writable by every user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // DoubtOfStateFolder judges only the stat values given to it, touching no file system.
    const std::optional<StateFolderDoubt> doubt = DoubtOfStateFolder(kMe, c.folder, c.above);
    ASSERT_EQ(doubt.has_value(), c.doubtAt.has_value());
    if (!doubt) continue;
    // The level of the first folder in doubt.
    EXPECT_EQ(doubt->level, *c.doubtAt);
    EXPECT_NE(doubt->why.find(c.why), std::string::npos) << doubt->why;
  }
  // Root's own folder, for root; a user's folder is not root's.
  EXPECT_FALSE(DoubtOfStateFolder(0, StatusOf(0, S_IFDIR | 0700), {root}));
  EXPECT_TRUE(DoubtOfStateFolder(0, mine, {root}));
}

// The user the code is made to think it runs as.
uid_t AnotherUser() { return 12345; }

TEST(StateFolder, AFolderThatIsNotTheUsersIsRefusedBeforeAnyJournalIsRead) {
  TempDirectory home;
  const std::string stateFolder = (home.path() / "tesmar").string();
  const std::string id = WriteJournal(stateFolder, SmallJournal());
  PosixCalls calls = PosixCalls::System();
  // The state folder belongs to the test's real user, while geteuid now reports 12345.
  calls.geteuid = &AnotherUser;
  // Refused whether or not the folder may be created.
  for (const bool create : {false, true}) {
    std::variant<StateDirectory, JournalError> opened = StateDirectory::Open(stateFolder, create, calls);
    const JournalError* error = std::get_if<JournalError>(&opened);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->untrusted);
    // The whole message: the folder's real owner, and 12345 as the user who runs.
    EXPECT_EQ(error->message, "the journal folder '" + stateFolder + "' is owned by user " +
                                  std::to_string(::geteuid()) +
                                  ", not by user 12345 who runs tesmar, so its journals cannot be trusted (set "
                                  "XDG_STATE_HOME to a folder of your own, or rename with --no-journal)");
  }
  // A folder above that others may change, named as such.
  ASSERT_EQ(::chmod(home.path().c_str(), 0777), 0);
  // With the real geteuid the state folder itself is the user's; only the home above it is now
  // writable by all.
  std::variant<StateDirectory, JournalError> opened = StateDirectory::Open(stateFolder, false);
  const JournalError* error = std::get_if<JournalError>(&opened);
  ASSERT_TRUE(error);
  EXPECT_NE(error->message.find("the folder '" + home.path().string() + "' above the journal folder"), std::string::npos)
      << error->message;
  // Back to 0700 before the next check.
  ASSERT_EQ(::chmod(home.path().c_str(), 0700), 0);
  // A folder not made yet holds no journal; it is no error.
  std::variant<StateDirectory, JournalError> missing = StateDirectory::Open((home.path() / "none").string(), false);
  // A missing folder, not to be created, is no error.
  ASSERT_TRUE(std::holds_alternative<StateDirectory>(missing));
  EXPECT_FALSE(std::get<StateDirectory>(missing).Exists());
  EXPECT_TRUE(ListHistory(std::get<StateDirectory>(missing), {7, 42}, "").runs.empty());
  // Opening without create made nothing.
  EXPECT_FALSE(fs::exists(home.path() / "none"));
}

TEST(StateFolder, AJournalOfAnotherUserOrNoFileIsNamedAndNeverRead) {
  // Giving a file to another user needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a journal to another user";
  TempDirectory home;
  const std::string stateFolder = (home.path() / "tesmar").string();
  const std::string own = WriteJournal(stateFolder, SmallJournal(kMay2024));
  const std::string planted = WriteJournal(stateFolder, SmallJournal(kMay2024 + kSecond));
  const fs::path plantedPath = fs::path(stateFolder) / (planted + ".journal");
  // The second journal now belongs to user 65534.
  ASSERT_EQ(::chown(plantedPath.c_str(), 65534, 65534), 0);
  // A link and a fifo under journal names.
  const std::string linked = "20240502-000000-000000-0000aaaa";
  // Names shaped like ids: one a symbolic link to the user's own journal, one a fifo.
  const std::string fifo = "20240502-000000-000000-0000bbbb";
  fs::create_symlink(fs::path(stateFolder) / (own + ".journal"), fs::path(stateFolder) / (linked + ".journal"));
  ASSERT_EQ(::mkfifo((fs::path(stateFolder) / (fifo + ".journal")).c_str(), 0600), 0);

  // Only the user's own journal is listed; the three others are named in foreign and none is
  // listed as unreadable.
  const History history = HistoryAt(stateFolder, {7, 42}, "");
  ASSERT_EQ(history.runs.size(), 1u);
  EXPECT_EQ(history.runs[0].journal.id, own);
  EXPECT_TRUE(history.unreadable.empty());
  ASSERT_EQ(history.foreign.size(), 3u);
  std::string named;
  for (const JournalError& foreign : history.foreign) named += foreign.message + "\n";
  EXPECT_NE(named.find("'" + plantedPath.string() + "' is owned by user 65534, not by user 0 who runs tesmar; it is left alone"),
            std::string::npos) << named;
  EXPECT_NE(named.find(linked + ".journal' is a symbolic link"), std::string::npos) << named;
  EXPECT_NE(named.find(fifo + ".journal' is no regular file"), std::string::npos) << named;
  // Loading the planted journal by its id is refused, naming its owner.
  const LoadedJournal loaded = LoadAt(stateFolder, planted);
  EXPECT_FALSE(loaded.journal);
  EXPECT_NE(loaded.error->message.find("owned by user 65534"), std::string::npos) << loaded.error->message;
  // The strictest retention takes the user's own journal and leaves them be.
  EXPECT_EQ(RetainAt(stateFolder, kMay2024 + 400 * kDay, RetentionLimits{0, std::chrono::hours(0), 0}).removed,
            std::vector<std::string>{own});
  // What is left is only what is not the user's journal: the planted file, the link and the fifo.
  EXPECT_EQ(FilesIn(stateFolder), (std::vector<std::string>{planted + ".journal", linked + ".journal", fifo + ".journal"}));
}

// Counts the bytes read through the journal's calls.
std::uint64_t g_bytesRead = 0;
ssize_t CountingRead(int fd, void* bytes, std::size_t size) {
  const ssize_t got = ::read(fd, bytes, size);
  // Only bytes actually read count; errors and end-of-file add nothing.
  if (got > 0) g_bytesRead += static_cast<std::uint64_t>(got);
  return got;
}
// Reads at an offset are counted the same way.
ssize_t CountingPread(int fd, void* bytes, std::size_t size, off_t offset) {
  const ssize_t got = ::pread(fd, bytes, size, offset);
  if (got > 0) g_bytesRead += static_cast<std::uint64_t>(got);
  return got;
}
PosixCalls CountingCalls() {
  PosixCalls calls = PosixCalls::System();
  calls.read = &CountingRead;
  calls.pread = &CountingPread;
  return calls;
}

// What a list of runs says of each, to compare two lists.
std::vector<std::string> Described(const History& history) {
  // One line per run: id, time, reverses, rename count, argument count, end and its made count,
  // the flags, the path, and each folder's path, inode and count. Two lists are equal when their
  // lines are.
  std::vector<std::string> lines;
  for (const RunSummary& run : history.runs) {
    std::string line = run.journal.id + " " + std::to_string(run.journal.time) + " " + run.journal.reverses + " " +
                       std::to_string(run.journal.RenameCount()) + " " + std::to_string(run.journal.arguments.size()) +
                       (run.journal.end ? " end " + std::to_string(run.journal.end->made) : " no end") +
                       (run.journal.endDamaged ? " damaged" : "") + (run.live ? " live" : "") +
                       (run.interrupted ? " interrupted" : "") + (run.undone ? " undone" : "") + " " + run.path;
    for (const JournalFolder& folder : run.journal.folders) {
      line += " " + folder.path + ":" + std::to_string(folder.identity.inode) + ":" + std::to_string(folder.renameCount);
    }
    lines.push_back(line);
  }
  return lines;
}

TEST(JournalIndex, ARunBesideALargeHistoryReadsTheIndexAndTheEndsOnly) {
  TempDirectory home;
  const std::string stateFolder = (home.path() / "tesmar").string();
  // Twelve journals of 4000 renames each.
  constexpr int kJournals = 12;
  constexpr int kRenames = 4000;
  std::uint64_t journalBytes = 0;
  std::vector<std::string> ids;
  for (int j = 0; j < kJournals; ++j) {
    // Inodes 42, 43 and 44 by j % 3: folder 42 has j = 0, 3, 6 and 9, four runs.
    Journal journal = SmallJournal(kMay2024 + j * kSecond, {7, static_cast<std::uint64_t>(42 + j % 3)});
    journal.folders[0].renames.clear();
    for (int i = 0; i < kRenames; ++i) {
      journal.folders[0].renames.push_back({"old name " + std::to_string(i), "new name " + std::to_string(i),
                                            static_cast<std::uint64_t>(i + 1)});
    }
    journal.folders[0].renameCount = kRenames;
    journal.end = RunEnd{RunOutcome::Completed, kRenames, 0, 0};
    // The last journal, j = 11, has no end.
    if (j == kJournals - 1) journal.end.reset();  // interrupted
    // The sixth run undoes the third.
    if (j == 5) journal.reverses = ids[2];
    ids.push_back(WriteJournal(stateFolder, journal));
    // The sum of all journal sizes: a listing that reads every journal whole reads at least this.
    journalBytes += fs::file_size(fs::path(stateFolder) / (ids.back() + ".journal"));
  }
  const fs::path index = fs::path(stateFolder) / "runs.index";
  ASSERT_TRUE(fs::exists(index));
  const std::uint64_t indexBytes = fs::file_size(index);
  const PosixCalls calls = CountingCalls();
  // Each listing starts the count at zero and lists folder 42 through the counting calls.
  const auto listed = [&] {
    g_bytesRead = 0;
    return ListHistory(StateAt(stateFolder, calls), {7, 42}, "");
  };

  // The writers indexed their runs: the index, and 32 bytes of each ended
  // journal.
  const History warm = listed();
  // At most the index and an end record's bytes for each of the twelve journals, far below the
  // journals' own sizes.
  EXPECT_LE(g_bytesRead, indexBytes + kJournals * kEndRecordBytes);
  // The four runs of folder 42.
  EXPECT_EQ(warm.runs.size(), 4u);
  // Several folders at once, from one look at the journals.
  g_bytesRead = 0;
  // Three folders listed at once read no more than one folder does.
  const std::vector<History> each =
      ListHistories(StateAt(stateFolder, calls), {{{7, 42}, ""}, {{7, 43}, ""}, {{7, 44}, ""}});
  EXPECT_LE(g_bytesRead, indexBytes + kJournals * kEndRecordBytes);
  ASSERT_EQ(each.size(), 3u);
  EXPECT_EQ(Described(each[0]), Described(warm));
  // 4 + 4 + 4 = 12: every journal lands in exactly one of the three lists.
  EXPECT_EQ(each[0].runs.size() + each[1].runs.size() + each[2].runs.size(), static_cast<std::size_t>(kJournals));

  // Without the index every journal is read once, and it is made again.
  fs::remove(index);
  // With the index gone, the listing reads every journal whole.
  const History cold = listed();
  EXPECT_GE(g_bytesRead, journalBytes);
  EXPECT_EQ(Described(cold), Described(warm));
  // The index made again has the same size as before.
  EXPECT_EQ(fs::file_size(index), indexBytes);
  // The next listing uses the remade index and reads little again.
  listed();
  EXPECT_LE(g_bytesRead, indexBytes + kJournals * kEndRecordBytes);

  // A damaged index is no index: made again, the same as before.
  std::string bytes = ReadBytes(index);
  // One byte in the middle of the index flipped by 0x20.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
  WriteBytes(index, bytes);
  EXPECT_EQ(Described(listed()), Described(warm));
  // The damaged index is ignored, so every journal is read again.
  EXPECT_GE(g_bytesRead, journalBytes);
  EXPECT_EQ(ReadBytes(index).size(), indexBytes);
  // The index was rewritten over the damaged bytes.
  EXPECT_NE(ReadBytes(index), bytes);

  // A journal whose file changed since (another file under its name, or
  // one damaged in place) is read again, and only it.
  const fs::path replaced = fs::path(stateFolder) / (ids[0] + ".journal");
  const std::string original = ReadBytes(replaced);
  fs::remove(replaced);
  // Removed and written again: another file under the old name, holding the plan without its end.
  WriteBytes(replaced, original.substr(0, original.size() - kEndRecordBytes));
  const History stale = listed();
  // The index twice: to list, and again under its lock to update it.
  EXPECT_LE(g_bytesRead, 2 * indexBytes + original.size() + kJournals * kEndRecordBytes);
  // Still four runs; the last, the oldest, is ids[0], now without an end and interrupted.
  ASSERT_EQ(stale.runs.size(), 4u);
  EXPECT_FALSE(stale.runs.back().journal.end);
  EXPECT_TRUE(stale.runs.back().interrupted);
  // Cut inside its plan: damaged, and still known by its id and folders.
  WriteBytes(replaced, original.substr(0, 100));
  const History damaged = listed();
  // Cut to 100 bytes it is no run: three runs listed and one unreadable.
  EXPECT_EQ(damaged.runs.size(), 3u);
  ASSERT_EQ(damaged.unreadable.size(), 1u);
  EXPECT_EQ(damaged.unreadable[0].id, ids[0]);
  ASSERT_TRUE(damaged.unreadable[0].folders);
  ASSERT_EQ(damaged.unreadable[0].folders->size(), 1u);
  EXPECT_EQ((*damaged.unreadable[0].folders)[0].identity, (FolderIdentity{7, 42}));
  // Its count of 4000 renames is given although the file was cut to 100 bytes.
  EXPECT_EQ((*damaged.unreadable[0].folders)[0].renameCount, static_cast<std::uint64_t>(kRenames));
}

TEST(JournalIndex, ARunOfManyArgumentsKeepsThemInItsJournalOnly) {
  TempDirectory home;
  const std::string stateFolder = (home.path() / "tesmar").string();
  Journal many = SmallJournal(kMay2024, {7, 42});
  // Two thousand more arguments after SmallJournal's two.
  for (int i = 0; i < 2000; ++i) many.arguments.push_back("entry-" + std::to_string(i) + ".jpg");
  const std::string manyId = WriteJournal(stateFolder, many);
  Journal elsewhere = many;
  elsewhere.time += kSecond;
  // A second run with the same arguments, in another folder.
  elsewhere.folders[0].identity = {7, 43};
  WriteJournal(stateFolder, elsewhere);
  // Two runs of about two thousand arguments each, yet the index stays under twice
  // kIndexArgumentBytes.
  EXPECT_LT(fs::file_size(fs::path(stateFolder) / "runs.index"), std::uintmax_t{2 * kIndexArgumentBytes});
  const PosixCalls calls = CountingCalls();
  g_bytesRead = 0;
  // Only folder 42 is listed.
  const History history = ListHistory(StateAt(stateFolder, calls), {7, 42}, "");
  ASSERT_EQ(history.runs.size(), 1u);
  EXPECT_EQ(history.runs[0].journal.id, manyId);
  EXPECT_EQ(history.runs[0].journal.arguments, many.arguments);
  // The folder's own run is read for them; the other folder's is not.
  const std::uint64_t journalBytes = fs::file_size(fs::path(stateFolder) / (manyId + ".journal"));
  // At least the whole journal of folder 42 is read, and less than twice it, so the other folder's
  // journal is not read whole.
  EXPECT_GE(g_bytesRead, journalBytes);
  EXPECT_LT(g_bytesRead, 2 * journalBytes);
}

TEST(JournalIndex, AnEndWrittenAfterTheIndexIsReadFromTheJournalsLastBytes) {
  TempDirectory home;
  const std::string stateFolder = (home.path() / "tesmar").string();
  const StateDirectory state = StateAt(stateFolder);
  JournalWriter writer;
  // Time kMay2024, no reverses.
  ASSERT_FALSE(writer.Begin(state, RunStart{{"--prefix", "x"}, "", kMay2024}));
  writer.AddFolder("/a", {1, 2});
  writer.AddRename(std::string_view("a"), std::string_view("x_a"), 3);
  // The seal writes the index entry, before any end.
  ASSERT_FALSE(writer.Seal());
  // Indexed at the seal: no end yet.
  History history = ListHistory(state, {1, 2}, "");
  ASSERT_EQ(history.runs.size(), 1u);
  EXPECT_FALSE(history.runs[0].journal.end);
  // The index as it is at the seal.
  const std::string indexed = ReadBytes(fs::path(stateFolder) / "runs.index");
  // End adds the end record to the journal.
  ASSERT_FALSE(writer.End(RunEnd{RunOutcome::Failed, 0, 0, 0}));
  // The index as it was at the seal: the end is found all the same.
  WriteBytes(fs::path(stateFolder) / "runs.index", indexed);
  // Listed with the index from the seal.
  history = ListHistory(state, {1, 2}, "");
  ASSERT_EQ(history.runs.size(), 1u);
  // The end is found in the journal even though the index knows none.
  ASSERT_TRUE(history.runs[0].journal.end);
  EXPECT_EQ(history.runs[0].journal.end->outcome, RunOutcome::Failed);
  // The index round-trips what it holds.
  const std::optional<std::vector<IndexEntry>> entries = ReadIndex(state);
  ASSERT_TRUE(entries);
  // The entries as read, encoded again.
  const std::string bytes = EncodeIndex(*entries);
  ASSERT_TRUE(DecodeIndex(bytes));
  // Decoding and encoding give back the same bytes.
  EXPECT_EQ(EncodeIndex(*DecodeIndex(bytes)), bytes);
  EXPECT_EQ(entries->at(0).journal.arguments, (std::vector<std::string>{"--prefix", "x"}));
  // Every prefix of the encoded index is refused, from empty to one byte short.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(DecodeIndex(std::string_view(bytes).substr(0, size))) << "cut to " << size;
  }
}

TEST(StateFolder, FromTheEnvironmentAsTheBaseDirectoriesSay) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;  // nullptr: an error
  };
  // An absolute XDG_STATE_HOME is used, a trailing slash dropped; a relative or empty one is
  // ignored in favour of HOME's .local/state; without an absolute HOME to fall back on, it is an
  // error.
  const Case cases[] = {
      {"/x/state", "/home/a", "/x/state/tesmar"},
      {"/x/state/", "/home/a", "/x/state/tesmar"},
      {"relative/state", "/home/a", "/home/a/.local/state/tesmar"},
      {"", "/home/a", "/home/a/.local/state/tesmar"},
      {nullptr, "/home/a", "/home/a/.local/state/tesmar"},
      {nullptr, "", nullptr},
      {nullptr, nullptr, nullptr},
      {"relative", "also-relative", nullptr},
  };
  for (const Case& c : cases) {
    // Given the two values directly instead of reading the environment; nullptr stands for a
    // variable that is not set.
    const StateFolder folder = StateFolderFrom(c.xdg, c.home);
    if (c.expected == nullptr) {
      ASSERT_TRUE(folder.error);
      // Every refusal names XDG_STATE_HOME.
      EXPECT_NE(folder.error->message.find("XDG_STATE_HOME"), std::string::npos);
    } else {
      EXPECT_FALSE(folder.error);
      EXPECT_EQ(folder.path, c.expected);
    }
  }
  // The suite's own state folder, never a real home.
  EXPECT_EQ(StateFolderFromEnvironment().path, std::string(::getenv("XDG_STATE_HOME")) + "/tesmar");
}

}  // namespace
}  // namespace tesmar::cli
