// What the renamer takes for granted about the file systems it meets, checked
// on real mounts: exFAT through exfat-fuse, ext4 with and without a
// case-insensitive folder, and a FUSE pass-through that refuses rename flags
// and hard links the way many FUSE and network file systems do.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mounts.h"

namespace tesmar {
namespace {

namespace fs = std::filesystem;
using testing::CaseFolding;
using testing::Ext4Mount;
using testing::ExfatMount;
using testing::Mount;
using testing::PassthroughMount;
using testing::PassthroughOptions;

#define SKIP_UNLESS_MOUNTED(mount) \
  if (!(mount).skipReason().empty()) GTEST_SKIP() << (mount).skipReason()

// The folder as the renamer sees it: a descriptor, names relative to it.
class Folder {
 public:
  explicit Folder(const fs::path& path)
      : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~Folder() {
    if (fd_ >= 0) ::close(fd_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  bool open() const { return fd_ >= 0; }

  void Write(const std::string& name, const std::string& contents) const {
    std::ofstream file(path_ / name, std::ios::binary);
    file << contents;
    ASSERT_TRUE(file.good()) << name;
  }
  std::string Read(const std::string& name) const {
    std::ifstream file(path_ / name, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
  }

  // 0 on success, else errno.
  int Rename(const std::string& from, const std::string& to, unsigned flags) const {
    return ::renameat2(fd_, from.c_str(), fd_, to.c_str(), flags) == 0 ? 0 : errno;
  }
  int Link(const std::string& from, const std::string& to) const {
    return ::linkat(fd_, from.c_str(), fd_, to.c_str(), 0) == 0 ? 0 : errno;
  }
  int Stat(const std::string& name, struct stat* st) const {
    return ::fstatat(fd_, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  }
  std::optional<ino_t> Inode(const std::string& name) const {
    struct stat st {};
    if (Stat(name, &st) != 0) return std::nullopt;
    return st.st_ino;
  }

  // readdir's names and d_ino, "." and ".." left out, sorted by name.
  std::vector<std::pair<std::string, ino_t>> Entries() const {
    std::vector<std::pair<std::string, ino_t>> entries;
    DIR* dir = ::opendir(path_.c_str());
    if (dir == nullptr) return entries;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") entries.emplace_back(name, entry->d_ino);
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end());
    return entries;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : Entries()) names.push_back(entry.first);
    return names;
  }

 private:
  fs::path path_;
  int fd_;
};

using Names = std::vector<std::string>;

// --- every kind of mount, one table ----------------------------------------

// How a spelling of a name in another letter case looks up.
enum class Spellings {
  kDistinct,         // not found: another name
  kOneInode,         // found, as the same inode (ext4's casefold)
  kEachItsOwnInode,  // found, but every spelling has an inode number of its own
};

// What readdir gives as the entries' inode numbers.
enum class ListedIds {
  kTheEntries,       // each entry's st_ino
  kOneUnknownValue,  // one value for all, none of the st_ino
};

struct MountKind {
  const char* name;
  std::unique_ptr<Mount> (*make)();
  // errno of renameat2 to a free name with RENAME_NOREPLACE, of
  // RENAME_EXCHANGE between two files and of linkat to a free name; 0: done.
  int noreplaceToFreeName;
  int exchange;
  int link;
  Spellings spellings;
  ListedIds listedIds;
};

// Test output names a kind, not its bytes.
void PrintTo(const MountKind& kind, std::ostream* out) { *out << kind.name; }

template <typename Kind, auto... arguments>
std::unique_ptr<Mount> Make() {
  return std::make_unique<Kind>(arguments...);
}

constexpr PassthroughOptions kRefuseBoth{.refuseNoreplace = true, .refuseLink = true};
constexpr PassthroughOptions kRefuseLink{.refuseNoreplace = false, .refuseLink = true};
constexpr PassthroughOptions kRefuseFlags{.refuseNoreplace = true, .refuseLink = false};

std::unique_ptr<Mount> PassthroughRefusing(PassthroughOptions options) {
  return std::make_unique<PassthroughMount>(options);
}

const MountKind kMountKinds[] = {
    {"Exfat", Make<ExfatMount>, EINVAL, EINVAL, EPERM, Spellings::kEachItsOwnInode,
     ListedIds::kOneUnknownValue},
    {"Ext4Casefold", Make<Ext4Mount, CaseFolding::kOn>, 0, 0, 0, Spellings::kOneInode,
     ListedIds::kTheEntries},
    {"Ext4", Make<Ext4Mount, CaseFolding::kOff>, 0, 0, 0, Spellings::kDistinct, ListedIds::kTheEntries},
    {"Passthrough", Make<PassthroughMount>, 0, 0, 0, Spellings::kDistinct, ListedIds::kTheEntries},
    {"PassthroughRefusingFlagsAndLinks", [] { return PassthroughRefusing(kRefuseBoth); }, EINVAL,
     EINVAL, EPERM, Spellings::kDistinct, ListedIds::kTheEntries},
    {"PassthroughRefusingLinks", [] { return PassthroughRefusing(kRefuseLink); }, 0, 0, EPERM,
     Spellings::kDistinct, ListedIds::kTheEntries},
    {"PassthroughRefusingFlags", [] { return PassthroughRefusing(kRefuseFlags); }, EINVAL, EINVAL, 0,
     Spellings::kDistinct, ListedIds::kTheEntries},
};

std::string KindName(const ::testing::TestParamInfo<MountKind>& kind) { return kind.param.name; }

class MountPremises : public ::testing::TestWithParam<MountKind> {
 protected:
  void SetUp() override {
    mount_ = GetParam().make();
    if (!mount_->skipReason().empty()) GTEST_SKIP() << mount_->skipReason();
    folder_ = std::make_unique<Folder>(mount_->path());
    ASSERT_TRUE(folder_->open());
    if (const auto* passthrough = dynamic_cast<const PassthroughMount*>(mount_.get())) {
      backing_ = std::make_unique<Folder>(passthrough->backingPath());
    }
  }

  const MountKind& kind() const { return GetParam(); }
  const Folder& folder() const { return *folder_; }
  // The folder behind a pass-through, looked at without the mount; else null.
  const Folder* backing() const { return backing_.get(); }
  const Mount& mount() const { return *mount_; }

 private:
  std::unique_ptr<Mount> mount_;
  std::unique_ptr<Folder> folder_;
  std::unique_ptr<Folder> backing_;
};

TEST_P(MountPremises, RenameNoreplaceToAFreeNameIsDoneOrRefusedAndThenMovesNothing) {
  folder().Write("a.txt", "A");
  EXPECT_EQ(folder().Rename("a.txt", "b.txt", RENAME_NOREPLACE), kind().noreplaceToFreeName);
  const std::string now = kind().noreplaceToFreeName == 0 ? "b.txt" : "a.txt";
  EXPECT_EQ(folder().Names(), (Names{now}));
  EXPECT_EQ(folder().Read(now), "A");
  if (backing()) {
    EXPECT_EQ(backing()->Names(), (Names{now}));
    EXPECT_EQ(backing()->Read(now), "A");
  }
  // Without flags a rename goes through everywhere.
  EXPECT_EQ(folder().Rename(now, "c.txt", 0), 0);
  EXPECT_EQ(folder().Names(), (Names{"c.txt"}));
  if (backing()) {
    EXPECT_EQ(backing()->Read("c.txt"), "A");
  }
}

// The kernel turns down RENAME_NOREPLACE onto a name that looks up to a file
// before the file system is asked, so EEXIST comes even where the flag
// itself is refused; and where spellings look up, on every spelling.
TEST_P(MountPremises, RenameNoreplaceOntoAnExistingNameFailsWithEexist) {
  folder().Write("a.txt", "A");
  folder().Write("IMG.JPG", "I");
  EXPECT_EQ(folder().Rename("a.txt", "IMG.JPG", RENAME_NOREPLACE), EEXIST);
  if (kind().spellings != Spellings::kDistinct) {
    EXPECT_EQ(folder().Rename("a.txt", "img.jpg", RENAME_NOREPLACE), EEXIST);
    EXPECT_EQ(folder().Rename("a.txt", "A.TXT", RENAME_NOREPLACE), EEXIST);
    EXPECT_EQ(folder().Rename("IMG.JPG", "IMG.jpg", RENAME_NOREPLACE), EEXIST);
  }
  if (kind().spellings == Spellings::kEachItsOwnInode) {
    EXPECT_EQ(folder().Rename("IMG.JPG", "IMG.JPG", RENAME_NOREPLACE), EEXIST);
  }
  EXPECT_EQ(folder().Names(), (Names{"IMG.JPG", "a.txt"}));
  EXPECT_EQ(folder().Read("a.txt"), "A");
  EXPECT_EQ(folder().Read("IMG.JPG"), "I");
  if (backing()) {
    EXPECT_EQ(backing()->Names(), (Names{"IMG.JPG", "a.txt"}));
    EXPECT_EQ(backing()->Read("a.txt"), "A");
    EXPECT_EQ(backing()->Read("IMG.JPG"), "I");
  }
}

TEST_P(MountPremises, RenameExchangeSwapsOrIsRefusedAndChangesNothing) {
  folder().Write("a.txt", "A");
  folder().Write("b.txt", "B");
  EXPECT_EQ(folder().Rename("a.txt", "b.txt", RENAME_EXCHANGE), kind().exchange);
  const bool swapped = kind().exchange == 0;
  EXPECT_EQ(folder().Read("a.txt"), swapped ? "B" : "A");
  EXPECT_EQ(folder().Read("b.txt"), swapped ? "A" : "B");
  if (backing()) {
    // The flag, where taken, reaches the backing file system.
    EXPECT_EQ(backing()->Read("a.txt"), swapped ? "B" : "A");
    EXPECT_EQ(backing()->Read("b.txt"), swapped ? "A" : "B");
    EXPECT_EQ(backing()->Names(), (Names{"a.txt", "b.txt"}));
  }
}

TEST_P(MountPremises, LinkMakesASecondNameForTheInodeOrIsRefused) {
  folder().Write("a", "A");
  folder().Write("b", "B");
  EXPECT_EQ(folder().Link("a", "b"), EEXIST);
  EXPECT_EQ(folder().Link("a", "c"), kind().link);
  struct stat st {};
  if (kind().link != 0) {
    EXPECT_EQ(folder().Names(), (Names{"a", "b"}));
    ASSERT_EQ(folder().Stat("a", &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    if (backing()) {
      EXPECT_EQ(backing()->Names(), (Names{"a", "b"}));
      ASSERT_EQ(backing()->Stat("a", &st), 0);
      EXPECT_EQ(st.st_nlink, 1u);
    }
    return;
  }
  ASSERT_EQ(folder().Stat("c", &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_EQ(folder().Inode("a"), folder().Inode("c"));
  if (backing()) {
    EXPECT_EQ(backing()->Inode("a"), backing()->Inode("c"));
  }
  // Unlinking the first name is the second step of a rename made by link.
  ASSERT_EQ(::unlinkat(AT_FDCWD, (mount().path() / "a").c_str(), 0), 0);
  EXPECT_EQ(folder().Names(), (Names{"b", "c"}));
  EXPECT_EQ(folder().Read("c"), "A");
  if (backing()) {
    EXPECT_EQ(backing()->Names(), (Names{"b", "c"}));
    EXPECT_EQ(backing()->Read("c"), "A");
  }
}

// exfat-fuse gives no inode numbers in listings: every entry, file or
// folder, carries the same "unknown" value, and it is none of the st_ino.
// Elsewhere the listing's numbers are the entries' (a pass-through's are the
// backing file system's).
TEST_P(MountPremises, ListedInodeNumbersAreTheEntriesOrOneUnknownValue) {
  folder().Write("a.txt", "A");
  folder().Write("b.txt", "B");
  ASSERT_TRUE(fs::create_directory(mount().path() / "sub"));
  const auto entries = folder().Entries();
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& [name, ino] : entries) {
    if (kind().listedIds == ListedIds::kOneUnknownValue) {
      EXPECT_EQ(ino, ino_t{0xFFFFFFFFu}) << name;
      EXPECT_NE(folder().Inode(name), ino) << name;
    } else {
      EXPECT_EQ(folder().Inode(name), ino) << name;
      if (backing()) {
        EXPECT_EQ(backing()->Inode(name), ino) << name;
      }
    }
  }
  if (backing()) {
    EXPECT_EQ(entries, backing()->Entries());
  }
  EXPECT_NE(folder().Inode("a.txt"), folder().Inode("b.txt"));
}

TEST_P(MountPremises, ACaseSwappedSpellingIsAnotherNameOrLooksUpTheFile) {
  folder().Write("IMG.JPG", "photo");
  struct stat upper {}, lower {}, mixed {};
  ASSERT_EQ(folder().Stat("IMG.JPG", &upper), 0);
  if (kind().spellings == Spellings::kDistinct) {
    EXPECT_EQ(folder().Stat("img.jpg", &lower), ENOENT);
    EXPECT_EQ(folder().Stat("IMG.jpg", &mixed), ENOENT);
    // So a case-only rename is an ordinary one.
    EXPECT_EQ(folder().Rename("IMG.JPG", "IMG.jpg", RENAME_NOREPLACE), kind().noreplaceToFreeName);
    EXPECT_EQ(folder().Names(), (Names{kind().noreplaceToFreeName == 0 ? "IMG.jpg" : "IMG.JPG"}));
    return;
  }
  ASSERT_EQ(folder().Stat("img.jpg", &lower), 0);
  ASSERT_EQ(folder().Stat("IMG.jpg", &mixed), 0);
  EXPECT_EQ(lower.st_size, upper.st_size);
  EXPECT_EQ(folder().Read("img.jpg"), "photo");
  EXPECT_EQ(lower.st_dev, upper.st_dev);
  const auto entries = folder().Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, "IMG.JPG");
  if (kind().spellings == Spellings::kOneInode) {
    EXPECT_EQ(lower.st_ino, upper.st_ino);
    EXPECT_EQ(mixed.st_ino, upper.st_ino);
    EXPECT_EQ(entries[0].second, upper.st_ino);
    return;
  }
  // Any spelling finds the file, but each is its own inode number: st_ino
  // cannot tell that two spellings are one file here.
  EXPECT_NE(lower.st_ino, upper.st_ino);
  EXPECT_NE(mixed.st_ino, upper.st_ino);
  EXPECT_NE(mixed.st_ino, lower.st_ino);
  // Stable for one spelling.
  EXPECT_EQ(folder().Inode("IMG.JPG"), upper.st_ino);
  EXPECT_EQ(folder().Inode("img.jpg"), lower.st_ino);
}

// A flagless rename between two spellings of one name: a real rename that
// stores the new spelling, except where both spellings are one inode; there
// the kernel takes it as a rename onto itself, done, and the stored spelling
// stays until the entry goes through a third name.
TEST_P(MountPremises, APlainCaseOnlyRenameStoresTheNewSpellingOrKeepsTheOld) {
  folder().Write("IMG.JPG", "photo");
  folder().Write("DOC.TXT", "text");
  if (kind().spellings != Spellings::kDistinct) {
    ASSERT_TRUE(folder().Inode("doc.txt").has_value());  // the new spelling looked up first
  }
  EXPECT_EQ(folder().Rename("IMG.JPG", "IMG.jpg", 0), 0);
  EXPECT_EQ(folder().Rename("DOC.TXT", "doc.txt", 0), 0);
  EXPECT_EQ(folder().Read("IMG.jpg"), "photo");
  EXPECT_EQ(folder().Read("doc.txt"), "text");
  if (kind().spellings == Spellings::kOneInode) {
    EXPECT_EQ(folder().Names(), (Names{"DOC.TXT", "IMG.JPG"}));
    EXPECT_EQ(folder().Rename("IMG.JPG", "IMG.tmp", RENAME_NOREPLACE), 0);
    EXPECT_EQ(folder().Rename("IMG.tmp", "IMG.jpg", RENAME_NOREPLACE), 0);
    EXPECT_EQ(folder().Names(), (Names{"DOC.TXT", "IMG.jpg"}));
    return;
  }
  EXPECT_EQ(folder().Names(), (Names{"IMG.jpg", "doc.txt"}));
  // A folder's too.
  ASSERT_TRUE(fs::create_directory(mount().path() / "FOO"));
  folder().Write("FOO/inside", "x");
  EXPECT_EQ(folder().Rename("FOO", "Foo", 0), 0);
  EXPECT_EQ(folder().Names(), (Names{"Foo", "IMG.jpg", "doc.txt"}));
  EXPECT_EQ(folder().Read("Foo/inside"), "x");
}

INSTANTIATE_TEST_SUITE_P(Kinds, MountPremises, ::testing::ValuesIn(kMountKinds),
                         KindName);

// --- what only exFAT does -------------------------------------------------

// A flagless rename onto another file's name, in any spelling, replaces it.
TEST(MountPremisesExfat, PlainRenameOntoAnotherFilesSpellingReplacesIt) {
  ExfatMount mount;
  SKIP_UNLESS_MOUNTED(mount);
  Folder folder(mount.path());
  ASSERT_TRUE(folder.open());
  folder.Write("one", "1");
  folder.Write("TWO", "2");
  EXPECT_EQ(folder.Rename("one", "two", 0), 0);
  EXPECT_EQ(folder.Names(), (Names{"two"}));
  EXPECT_EQ(folder.Read("two"), "1");
}

// Characters exFAT cannot store make exfat-fuse answer ENOENT, which is
// not about the source: it is still there.
TEST(MountPremisesExfat, ForbiddenCharactersFailWithEnoentAndTheSourceStays) {
  ExfatMount mount;
  SKIP_UNLESS_MOUNTED(mount);
  Folder folder(mount.path());
  ASSERT_TRUE(folder.open());
  folder.Write("a", "A");
  const std::vector<std::string> forbidden{"a:b", "a?b", "a\"b", "a\\b", "a*b",
                                           "a<b", "a>b", "a|b", "a\x01" "b"};
  for (const std::string& name : forbidden) {
    EXPECT_EQ(folder.Rename("a", name, 0), ENOENT) << name;
    // With the flag, its refusal comes first.
    EXPECT_EQ(folder.Rename("a", name, RENAME_NOREPLACE), EINVAL) << name;
    struct stat st {};
    EXPECT_EQ(folder.Stat(name, &st), ENOENT) << name;
  }
  EXPECT_EQ(folder.Names(), (Names{"a"}));
  // Trailing dots and spaces, which some systems drop, are kept.
  EXPECT_EQ(folder.Rename("a", "a.", 0), 0);
  EXPECT_EQ(folder.Rename("a.", "a ", 0), 0);
  EXPECT_EQ(folder.Names(), (Names{"a "}));
}

TEST(MountPremisesExfat, NamesThatAreNotUtf8FailWithEilseq) {
  ExfatMount mount;
  SKIP_UNLESS_MOUNTED(mount);
  Folder folder(mount.path());
  ASSERT_TRUE(folder.open());
  folder.Write("a", "A");
  EXPECT_EQ(folder.Rename("a", "b\xff", 0), EILSEQ);
  EXPECT_EQ(folder.Rename("a", "b\xc3", 0), EILSEQ);
  EXPECT_EQ(folder.Names(), (Names{"a"}));
}

// The limit is 255 characters (UTF-16 units), not 255 bytes.
TEST(MountPremisesExfat, NamesOfMoreThan255CharactersFailWithEnametoolong) {
  ExfatMount mount;
  SKIP_UNLESS_MOUNTED(mount);
  Folder folder(mount.path());
  ASSERT_TRUE(folder.open());
  folder.Write("a", "A");
  EXPECT_EQ(folder.Rename("a", std::string(256, 'x'), 0), ENAMETOOLONG);
  EXPECT_EQ(folder.Rename("a", std::string(255, 'x'), 0), 0);
  std::string wide;
  for (int i = 0; i < 255; ++i) wide += "\xc3\xa9";  // 255 times U+00E9, 510 bytes
  EXPECT_EQ(folder.Rename(std::string(255, 'x'), wide, 0), 0);
  EXPECT_EQ(folder.Names(), (Names{wide}));
  EXPECT_EQ(folder.Rename(wide, wide + "x", 0), ENAMETOOLONG);
}

// Case folding covers letters beyond ASCII.
TEST(MountPremisesExfat, CaseFoldingCoversAccentedLetters) {
  ExfatMount mount;
  SKIP_UNLESS_MOUNTED(mount);
  Folder folder(mount.path());
  ASSERT_TRUE(folder.open());
  folder.Write("\xc3\x89t\xc3\xa9", "summer");  // "Été"
  struct stat st {};
  EXPECT_EQ(folder.Stat("\xc3\xa9t\xc3\xa9", &st), 0);  // "été"
  EXPECT_EQ(folder.Stat("\xc3\x89T\xc3\x89", &st), 0);  // "ÉTÉ"
  EXPECT_EQ(folder.Rename("\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9", 0), 0);
  EXPECT_EQ(folder.Names(), (Names{"\xc3\xa9t\xc3\xa9"}));
}

// --- what only the pass-through is for -------------------------------------

// The rest of what a renamer and its tests do on a folder, through the mount.
TEST(MountPremisesPassthrough, PassesTheOrdinaryOperationsThrough) {
  PassthroughMount mount;
  SKIP_UNLESS_MOUNTED(mount);
  const fs::path dir = mount.path();
  Folder backing(mount.backingPath());
  fs::create_directory(dir / "sub");
  {
    std::ofstream file(dir / "sub" / "f", std::ios::binary);
    file << "hello world";
  }
  fs::resize_file(dir / "sub" / "f", 5);
  fs::permissions(dir / "sub" / "f", fs::perms::owner_read);
  fs::create_symlink("sub/f", dir / "link");
  EXPECT_EQ(fs::read_symlink(dir / "link"), "sub/f");
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(dir / "sub" / "f", when);
  EXPECT_EQ(fs::last_write_time(mount.backingPath() / "sub" / "f"), when);
  EXPECT_EQ(backing.Read("sub/f"), "hello");
  EXPECT_EQ(fs::status(mount.backingPath() / "sub" / "f").permissions(), fs::perms::owner_read);
  EXPECT_EQ(fs::read_symlink(mount.backingPath() / "link"), "sub/f");
  fs::remove(dir / "link");
  fs::remove(dir / "sub" / "f");
  fs::remove(dir / "sub");
  EXPECT_TRUE(backing.Names().empty());
}

// --- the fixtures themselves ----------------------------------------------

std::string MountInfo() {
  std::ifstream info("/proc/self/mountinfo");
  std::ostringstream text;
  text << info.rdbuf();
  return text.str();
}

std::string LoopBacking(const std::string& device) {
  std::ifstream file(fs::path("/sys/block") / fs::path(device).filename() / "loop" / "backing_file");
  std::string backing;
  std::getline(file, backing);
  return backing;
}

// Whether it mounted or not, nothing of it is left afterwards.
template <typename MakeMount>
void ExpectNothingLeft(MakeMount make) {
  fs::path point;
  std::string device;
  std::string backing;
  {
    auto mount = make();
    if (!mount->skipReason().empty()) GTEST_SKIP() << mount->skipReason();
    point = mount->mountPoint();
    device = mount->loopDevice();
    if (!device.empty()) backing = LoopBacking(device);
    EXPECT_NE(MountInfo().find(" " + point.string() + " "), std::string::npos);
    EXPECT_TRUE(fs::is_directory(mount->path()));
    EXPECT_TRUE(fs::is_empty(mount->path()));
    std::ofstream(mount->path() / "left") << "behind";
  }
  EXPECT_EQ(MountInfo().find(" " + point.string() + " "), std::string::npos);
  EXPECT_FALSE(fs::exists(point.parent_path()));
  if (!device.empty()) {
    EXPECT_FALSE(backing.empty());
    EXPECT_NE(LoopBacking(device), backing) << device << " still attached";
  }
}

class MountFixtures : public ::testing::TestWithParam<MountKind> {};

TEST_P(MountFixtures, LeaveNothingBehind) { ExpectNothingLeft(GetParam().make); }

INSTANTIATE_TEST_SUITE_P(Kinds, MountFixtures, ::testing::ValuesIn(kMountKinds),
                         KindName);

// A file still open on the mount makes the unmount wait; the fixture then
// detaches it from the tree and it goes when the file is closed.
TEST(MountPremisesFixtures, AFileLeftOpenDoesNotKeepTheMount) {
  fs::path point;
  int fd = -1;
  {
    PassthroughMount mount;
    SKIP_UNLESS_MOUNTED(mount);
    point = mount.mountPoint();
    fd = ::open((mount.path() / "held").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
  }
  EXPECT_EQ(MountInfo().find(" " + point.string() + " "), std::string::npos);
  EXPECT_FALSE(fs::exists(point.parent_path()));
  EXPECT_EQ(::write(fd, "x", 1), 1);
  ::close(fd);
}

// A test process that dies with its mount up (a crash, a ctest timeout)
// leaves it to the next fixture made on the machine.
TEST(MountPremisesFixtures, TheNextFixtureTakesDownWhatADeadProcessLeft) {
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(channel[0]);
    // Never destroyed: the process ends as if it had crashed.
    const ExfatMount* mount = new ExfatMount();
    const std::string report = mount->skipReason().empty()
                                   ? mount->mountPoint().string() + "\n" + mount->loopDevice()
                                   : "skip\n" + mount->skipReason();
    const ssize_t written = ::write(channel[1], report.data(), report.size());
    ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  ::close(channel[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, got);
  ::close(channel[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string first = report.substr(0, report.find('\n'));
  const std::string second = report.substr(report.find('\n') + 1);
  if (first == "skip") GTEST_SKIP() << second;
  const fs::path point = first;
  const std::string device = second;
  const std::string backing = LoopBacking(device);
  ASSERT_NE(MountInfo().find(" " + point.string() + " "), std::string::npos);
  ASSERT_FALSE(backing.empty());

  { Ext4Mount next(CaseFolding::kOff); }

  EXPECT_EQ(MountInfo().find(" " + point.string() + " "), std::string::npos);
  EXPECT_FALSE(fs::exists(point.parent_path()));
  // The loop device goes once the exfat-fuse daemon has seen the unmount.
  for (int wait = 0; wait < 500 && LoopBacking(device) == backing; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(LoopBacking(device), backing) << device << " still attached";
}

TEST(MountPremisesFixtures, TwoAtOnceAreSeparate) {
  ExfatMount first;
  SKIP_UNLESS_MOUNTED(first);
  ExfatMount second;
  SKIP_UNLESS_MOUNTED(second);
  EXPECT_NE(first.mountPoint(), second.mountPoint());
  EXPECT_NE(first.loopDevice(), second.loopDevice());
  std::ofstream(first.path() / "only-in-first") << "1";
  EXPECT_TRUE(fs::exists(first.path() / "only-in-first"));
  EXPECT_FALSE(fs::exists(second.path() / "only-in-first"));
}

}  // namespace
}  // namespace tesmar
