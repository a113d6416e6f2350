/*
 * Builds throwaway mounted file systems for tests run as root. The Mount constructor sweeps up
 * leftovers from dead test processes, makes a private work folder named with this pid and the
 * kind, and makes a mount point inside it. Each derived constructor then builds an image, attaches
 * it to a loop device, runs a mkfs or mount helper and calls Mounted to make the test's folder.
 * Every step reports trouble through Fail, which keeps only the first reason, so later steps see
 * skipReason_ set and stop. The destructor undoes this in reverse: it leaves the mount, unmounts,
 * waits out the loop device, and removes the work folder only once nothing is mounted there.
 */
#include "mounts.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// From <linux/fs.h>, which clashes with <sys/mount.h> on some glibc versions.
#ifndef FS_IOC_GETFLAGS
#define FS_IOC_GETFLAGS _IOR('f', 1, long)
#define FS_IOC_SETFLAGS _IOW('f', 2, long)
#endif
#ifndef FS_CASEFOLD_FL
#define FS_CASEFOLD_FL 0x40000000
#endif

namespace tesmar::testing {
namespace {

namespace fs = std::filesystem;

// OwnerOf reads the pid right after this prefix, so it must match the pattern built in the Mount
// constructor.
constexpr const char* kWorkPrefix = "tesmar-mount-";

std::string ErrnoText(int error) { return std::strerror(error); }

// Mount points as /proc/self/mountinfo spells them ("\040" for a space).
std::vector<fs::path> MountPoints() {
  std::vector<fs::path> points;
  std::ifstream info("/proc/self/mountinfo");
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    // The fifth whitespace-separated field of a mountinfo line is the mount point; shorter lines
    // are skipped.
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    std::string plain;
    for (std::size_t i = 0; i < point.size(); ++i) {
      // A backslash followed by three octal digits becomes one byte, e.g. \040 gives 32, and the
      // three digits are skipped.
      if (point[i] == '\\' && i + 3 < point.size()) {
        plain += static_cast<char>(std::strtol(point.substr(i + 1, 3).c_str(), nullptr, 8));
        i += 3;
      } else {
        plain += point[i];
      }
    }
    points.emplace_back(plain);
  }
  return points;
}

// Paths are compared as written, not resolved, so callers must use the spelling the kernel
// reports; paths here start from the canonical temp directory.
bool IsMountPoint(const fs::path& path) {
  for (const fs::path& point : MountPoints()) {
    if (point == path) return true;
  }
  return false;
}

void Unmount(const fs::path& point) {
  // A moment's EBUSY is normal right after the test let go of its files.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (::umount2(point.c_str(), 0) == 0) return;
    if (errno != EBUSY) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Last resort: take it out of the tree; it goes away when the last user does.
  if (IsMountPoint(point)) ::umount2(point.c_str(), MNT_DETACH);
}

// Signal 0 only probes for the process; EPERM still means the pid exists, so only ESRCH counts as
// dead.
bool ProcessAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// The pid in "tesmar-mount-<pid>-XXXXXX", or 0.
pid_t OwnerOf(const fs::path& work) {
  const std::string name = work.filename().string();
  if (name.rfind(kWorkPrefix, 0) != 0) return 0;
  // atol stops at the dash after the pid, e.g. "tesmar-mount-4242-ext4-ab12Cd" gives 4242; no
  // digits there gives 0, which callers treat as not a work folder.
  return static_cast<pid_t>(std::atol(name.c_str() + std::strlen(kWorkPrefix)));
}

// Mounts and folders left by a test process that died before its
// destructors ran (a crash, a ctest timeout).
void SweepLeftovers(const fs::path& temp) {
  for (const fs::path& point : MountPoints()) {
    const pid_t owner = OwnerOf(point.parent_path());
    // Only mounts at temp/<work folder>/mnt whose owner is gone are detached lazily; mounts of
    // live processes, this one included, are left alone.
    if (point.parent_path().parent_path() == temp && owner > 0 && !ProcessAlive(owner)) {
      ::umount2(point.c_str(), MNT_DETACH);
    }
  }
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(temp, error)) {
    const pid_t owner = OwnerOf(entry.path());
    // A folder whose mnt is still mounted is kept, so remove_all never walks into a mounted file
    // system.
    if (owner <= 0 || ProcessAlive(owner) || IsMountPoint(entry.path() / "mnt")) continue;
    fs::remove_all(entry.path(), error);
  }
}

std::string FindProgram(const std::string& name) {
  // PATH is searched first, then these sbin and bin folders, so tools kept in sbin are found even
  // when PATH leaves them out.
  std::string search = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  if (const char* path = std::getenv("PATH")) search = std::string(path) + ":" + search;
  std::istringstream dirs(search);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // Empty parts, e.g. from "::", are skipped rather than read as the current folder.
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string result = text.str();
  while (!result.empty() && (result.back() == '\n' || result.back() == ' ')) result.pop_back();
  return result;
}

}  // namespace

Mount::Mount(const std::string& kind) {
  // Loop devices, mounts and mknod need root; any other user skips with work_ left empty, which
  // the destructor treats as nothing to undo.
  if (::geteuid() != 0) {
    Fail("not root");
    return;
  }
  std::error_code error;
  const fs::path temp = fs::canonical(fs::temp_directory_path(error), error);
  if (error) {
    Fail("no temporary directory: " + error.message());
    return;
  }
  SweepLeftovers(temp);
  std::string pattern =
      (temp / (kWorkPrefix + std::to_string(::getpid()) + "-" + kind + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    Fail("mkdtemp: " + ErrnoText(errno));
    return;
  }
  // work_ is set only once the folder exists; from here on the destructor cleans up.
  work_ = pattern;
  mountPoint_ = work_ / "mnt";
  fs::create_directory(mountPoint_, error);
  if (error) Fail("cannot make the mount point: " + error.message());
}

Mount::~Mount() {
  if (work_.empty()) return;
  // A test that stopped halfway may still be inside the mount.
  std::error_code error;
  const fs::path current = fs::current_path(error);
  // A current directory under work_ (a string prefix test) is left for the temp directory so that
  // this process does not keep the mount busy.
  if (!error && current.string().rfind(work_.string(), 0) == 0) {
    fs::current_path(work_.parent_path(), error);
  }
  // Either flag counts, so a mount made by a helper whose run was reported as failed is still
  // taken down.
  if (mounted_ || IsMountPoint(mountPoint_)) Unmount(mountPoint_);
  if (loopFd_ >= 0) {
    // Detaches now, or (autoclear) when a FUSE daemon still holding it exits.
    ::ioctl(loopFd_, LOOP_CLR_FD, 0);
    ::close(loopFd_);
    const fs::path backing =
        fs::path("/sys/block") / fs::path(loopDevice_).filename() / "loop" / "backing_file";
    const std::string image = (work_ / "image").string();
    // Waits up to 500 times 10 ms while sysfs still names this image as the backing file, so the
    // image is not removed under a device still using it.
    for (int wait = 0; wait < 500 && ReadAll(backing).rfind(image, 0) == 0; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // A mount that is still there keeps its work folder for a later SweepLeftovers.
  if (!IsMountPoint(mountPoint_)) fs::remove_all(work_, error);
}

bool Mount::Fail(std::string reason) {
  // The reason reported is the earliest failure; later ones are dropped.
  if (skipReason_.empty()) skipReason_ = std::move(reason);
  return false;
}

bool Mount::RequireFuse() {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return Fail("no /dev/fuse: " + ErrnoText(errno));
  return true;
}

bool Mount::MakeImage(const fs::path& image, std::size_t bytes) {
  // O_EXCL means an image already in the folder is an error, never reused.
  const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail("cannot make " + image.string() + ": " + ErrnoText(errno));
  const bool sized = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
  // errno is saved before close can overwrite it; ftruncate gives a sparse file, e.g. 8u << 20 is
  // 8 MiB.
  const int error = errno;
  ::close(fd);
  if (!sized) return Fail("cannot size " + image.string() + ": " + ErrnoText(error));
  return true;
}

bool Mount::AttachLoop(const fs::path& image) {
  const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) return Fail("no loop devices: /dev/loop-control: " + ErrnoText(errno));
  const int file = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  if (file < 0) {
    ::close(control);
    return Fail("cannot open " + image.string() + ": " + ErrnoText(errno));
  }
  std::string failure;
  // Another test process may take the free device between the two calls.
  for (int attempt = 0; attempt < 64 && loopFd_ < 0; ++attempt) {
    // The kernel hands out the number of a free loop device, e.g. 3 for /dev/loop3.
    const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) {
      failure = "LOOP_CTL_GET_FREE: " + ErrnoText(errno);
      break;
    }
    const std::string device = "/dev/loop" + std::to_string(number);
    int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      // A /dev without udev: make the node the kernel just created.
      ::mknod(device.c_str(), S_IFBLK | 0600, makedev(7, static_cast<unsigned>(number)));
      fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    }
    if (fd < 0) {
      failure = device + ": " + ErrnoText(errno);
      break;
    }
    loop_config config{};
    config.fd = static_cast<__u32>(file);
    // Detached by the kernel once nothing holds it, even if this process dies.
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    // The name is a label only; copying at most LO_NAME_SIZE - 1 bytes leaves the zeroed last byte
    // as the terminator.
    std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), image.c_str(),
                 LO_NAME_SIZE - 1);
    if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
      loopFd_ = fd;
      loopDevice_ = device;
      break;
    }
    const int error = errno;
    ::close(fd);
    failure = "LOOP_CONFIGURE on " + device + ": " + ErrnoText(error);
    // Only EBUSY moves on to another device; any other error stops at once, and after 64 busy
    // attempts the last error is reported.
    if (error != EBUSY) break;
  }
  ::close(file);
  ::close(control);
  if (loopFd_ < 0) return Fail("losetup failed: " + failure);
  return true;
}

bool Mount::Run(const std::string& tool, const std::vector<std::string>& arguments,
                std::string* output) {
  // A tool with a slash is taken as a path; a bare name goes through FindProgram.
  const std::string program = tool.find('/') == std::string::npos ? FindProgram(tool) : tool;
  if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
    return Fail(tool + " not installed");
  }
  // Child output goes to a file in work_, truncated on each call, so Run needs work_ to exist.
  const fs::path log = work_ / "tool-output";
  const pid_t child = ::fork();
  if (child < 0) return Fail("fork: " + ErrnoText(errno));
  if (child == 0) {
    // A mount helper that stays behind as a daemon must not hold this
    // process's descriptors.
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Exit 126 when the log cannot be opened and 127 when execv returns, so the failure message
    // shows which step in the child failed.
    if (out < 0) ::_exit(126);
    if (in >= 0) ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::close_range(3, ~0U, 0);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  // A bound on a stuck helper, not a measure of anything.
  int status = 0;
  // Polls every 5 ms for up to 60 seconds; on timeout the child is killed and reaped so no zombie
  // is left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pid_t done = 0;
  while ((done = ::waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  *output = ReadAll(log);
  if (done == 0) return Fail(tool + " did not finish: " + *output);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // A helper ended by a signal is reported by signal number, e.g. "signal 9", otherwise by its
    // exit status.
    const std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                              : "signal " + std::to_string(WTERMSIG(status));
    return Fail(tool + " failed (" + how + "): " + *output);
  }
  return true;
}

bool Mount::Mounted(const fs::path& folder) {
  if (!IsMountPoint(mountPoint_)) return Fail("nothing mounted at " + mountPoint_.string());
  // mounted_ is set before mkdir so the destructor unmounts even if the folder cannot be made; an
  // existing folder is accepted.
  mounted_ = true;
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    return Fail("cannot make " + folder.string() + ": " + ErrnoText(errno));
  }
  folder_ = folder;
  return true;
}

ExfatMount::ExfatMount() : Mount("exfat") {
  // Each derived constructor stops if the base has already recorded a reason.
  if (!skipReason_.empty()) return;
  if (FindProgram("mkfs.exfat").empty()) {
    Fail("mkfs.exfat not installed (exfatprogs)");
    return;
  }
  if (FindProgram("mount.exfat-fuse").empty()) {
    Fail("mount.exfat-fuse not installed (exfat-fuse)");
    return;
  }
  const fs::path image = work_ / "image";
  std::string output;
  // Runs in order: fuse access, an 8 MiB image, the file system written into it, then a loop
  // device; the first failure ends the setup with its reason.
  if (!RequireFuse() || !MakeImage(image, 8u << 20) || !Run("mkfs.exfat", {image.string()}, &output) ||
      !AttachLoop(image)) {
    return;
  }
  const bool ran = Run("mount.exfat-fuse", {loopDevice_, mountPoint_.string()}, &output);
  // mounted_ follows the mount table, not the helper's status, so a helper that mounted and then
  // failed is still unmounted.
  mounted_ = IsMountPoint(mountPoint_);
  if (ran) Mounted(mountPoint_ / "work");
}

Ext4Mount::Ext4Mount(CaseFolding folding) : Mount("ext4") {
  if (!skipReason_.empty()) return;
  const bool casefold = folding == CaseFolding::kOn;
  // The kernel lists its optional ext4 features here; casefold needs Unicode
  // tables built in.
  if (casefold && fs::exists("/sys/fs/ext4") && !fs::exists("/sys/fs/ext4/features/casefold")) {
    Fail("the kernel refuses ext4 casefold: /sys/fs/ext4/features/casefold is missing "
         "(built without CONFIG_UNICODE)");
    return;
  }
  if (FindProgram("mkfs.ext4").empty()) {
    Fail("mkfs.ext4 not installed (e2fsprogs)");
    return;
  }
  const fs::path image = work_ / "image";
  std::vector<std::string> mkfs{"-q", "-F"};
  // With casefold the arguments become -q -F -O casefold followed by the image path.
  if (casefold) mkfs.insert(mkfs.end(), {"-O", "casefold"});
  mkfs.push_back(image.string());
  std::string output;
  if (!MakeImage(image, 16u << 20) || !Run("mkfs.ext4", mkfs, &output) || !AttachLoop(image)) return;
  // Mounted with the system call directly, not through a helper, so failure shows errno.
  if (::mount(loopDevice_.c_str(), mountPoint_.c_str(), "ext4", 0, nullptr) != 0) {
    Fail(std::string("mount -t ext4") + (casefold ? " (casefold)" : "") +
         " failed: " + ErrnoText(errno));
    return;
  }
  // Without casefold the work folder is already the result.
  if (!Mounted(mountPoint_ / "work") || !casefold) return;
  // What chattr +F does; the folder must still be empty.
  const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int flags = 0;
  // Flags are read first and only FS_CASEFOLD_FL is added, so other flags keep their values.
  bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (set) {
    flags |= FS_CASEFOLD_FL;
    set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  // errno is taken before close, from whichever ioctl or open failed.
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (!set) Fail("chattr +F refused: " + ErrnoText(error));
}

PassthroughMount::PassthroughMount(PassthroughOptions options) : Mount("fuse") {
  if (!skipReason_.empty()) return;
#ifndef TESMAR_TEST_FUSE
  (void)options;
  Fail("the FUSE pass-through was not built (pkg-config found no fuse3)");
#else
  if (!RequireFuse()) return;
  // The helper serves root at the mount point, so backing_ (root/work) holds the same files as
  // path() (mountPoint_/work).
  const fs::path root = work_ / "backing";
  backing_ = root / "work";
  std::error_code error;
  fs::create_directories(backing_, error);
  if (error) {
    Fail("cannot make " + backing_.string() + ": " + error.message());
    return;
  }
  std::vector<std::string> arguments;
  if (options.refuseNoreplace) arguments.push_back("--refuse-noreplace");
  if (options.refuseLink) arguments.push_back("--refuse-link");
  // Refusal options come before the source and mount point; fsname and subtype name this mount in
  // the mount table.
  arguments.insert(arguments.end(), {root.string(), mountPoint_.string(), "-o",
                                     "fsname=tesmar-passthrough,subtype=tesmar-passthrough"});
  std::string output;
  // The macro holds the helper program; Run treats it as a path when it contains a slash.
  const bool ran = Run(TESMAR_TEST_FUSE, arguments, &output);
  mounted_ = IsMountPoint(mountPoint_);
  if (ran) Mounted(mountPoint_ / "work");
#endif
}

ReadOnlyTmpfs::ReadOnlyTmpfs(const std::string& name, const std::string& contents) : Mount("tmpfs") {
  if (!skipReason_.empty()) return;
  std::string output;
  // A 1 MiB tmpfs is mounted through the mount tool, and its folder is made before anything is
  // written.
  if (!Run("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", mountPoint_.string()}, &output) ||
      !Mounted(mountPoint_ / "ro")) {
    return;
  }
  // The temporary stream is flushed and closed at the end of this statement, before the remount.
  std::ofstream(folder_ / name) << contents;
  // A failed remount leaves its reason in skipReason_ through Run.
  Run("mount", {"-o", "remount,ro", mountPoint_.string()}, &output);
}

}  // namespace tesmar::testing
