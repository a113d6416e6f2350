// A FUSE file system for tests that serves one backing directory as it is,
// except for the refusals asked for on the command line:
//   --refuse-noreplace  a rename with any flags fails with EINVAL, as on many
//                       FUSE and network file systems; a plain rename works
//   --refuse-link       link fails with EPERM
// Usage: tesmar_fuse_passthrough [--refuse-noreplace] [--refuse-link]
//            BACKING MOUNTPOINT [FUSE OPTIONS...]
// It always runs single-threaded.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Opened in main before fuse_main, and used by every handler as the base for relative paths.
int root = -1;  // the backing directory; paths are resolved against it
bool refuseNoreplace = false;
bool refuseLink = false;

// FUSE paths start with "/"; the backing calls want them relative to root.
const char* Rel(const char* path) { return path[1] == '\0' ? "." : path + 1; }

// Turns the -1/errno convention into FUSE's negative errno. Any non-negative return becomes 0, so
// handlers whose count matters, such as Read and Write, do not use it.
int Result(int returned) { return returned < 0 ? -errno : 0; }

void* Init(fuse_conn_info*, fuse_config* config) {
  // Inode numbers of the backing file system, and no caching: tests look at
  // the mount right after changing it.
  config->use_ino = 1;
  config->readdir_ino = 1;
  config->entry_timeout = 0;
  config->negative_timeout = 0;
  config->attr_timeout = 0;
  // An unlinked open file goes away at once instead of becoming a hidden
  // name in the listing.
  config->hard_remove = 1;
  // No private data is kept for the file system.
  return nullptr;
}

// With an open handle, the handle's fd is stat'ed, which still works after its name has been
// unlinked. Without a handle, AT_SYMLINK_NOFOLLOW reports a symbolic link itself.
int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
  if (fi != nullptr) return Result(fstat(static_cast<int>(fi->fh), st));
  return Result(fstatat(root, Rel(path), st, AT_SYMLINK_NOFOLLOW));
}

// The offset is ignored and fill gets 0 for every entry, so the whole listing is handed over in
// one call.
int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  const int fd = openat(root, Rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    close(fd);
    return -error;
  }
  // readdir returns null both at the end and on failure, so errno is cleared first. A nonzero
  // errno after the loop marks a failure, and 0 makes the handler return 0.
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    struct stat st {};
    st.st_ino = entry->d_ino;
    // DTTOIF turns the entry's d_type into the file-type bits of st_mode.
    st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  const int error = errno;
  closedir(dir);
  return -error;
}

int Open(const char* path, fuse_file_info* fi) {
  // The backing fd becomes the FUSE handle and stays open until Release closes it.
  const int fd = openat(root, Rel(path), fi->flags | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
  const int fd = openat(root, Rel(path), fi->flags | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Release(const char*, fuse_file_info* fi) { return Result(close(static_cast<int>(fi->fh))); }

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  // pread at the given offset, so reads never depend on a shared file position.
  const ssize_t got = pread(static_cast<int>(fi->fh), buffer, size, offset);
  return got < 0 ? -errno : static_cast<int>(got);
}

int Write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  const ssize_t put = pwrite(static_cast<int>(fi->fh), buffer, size, offset);
  return put < 0 ? -errno : static_cast<int>(put);
}

int Fsync(const char*, int dataOnly, fuse_file_info* fi) {
  const int fd = static_cast<int>(fi->fh);
  return Result(dataOnly ? fdatasync(fd) : fsync(fd));
}

int StatFs(const char*, struct statvfs* st) { return Result(fstatvfs(root, st)); }

int MakeNode(const char* path, mode_t mode, dev_t device) {
  return Result(mknodat(root, Rel(path), mode, device));
}

int MakeDir(const char* path, mode_t mode) { return Result(mkdirat(root, Rel(path), mode)); }

int Unlink(const char* path) { return Result(unlinkat(root, Rel(path), 0)); }

int RemoveDir(const char* path) { return Result(unlinkat(root, Rel(path), AT_REMOVEDIR)); }

int Symlink(const char* target, const char* path) {
  return Result(symlinkat(target, root, Rel(path)));
}

int ReadLink(const char* path, char* buffer, size_t size) {
  // One byte is kept back for the terminating NUL, which readlinkat does not write, so a target
  // that fills the buffer is cut short.
  if (size == 0) return -EINVAL;
  const ssize_t got = readlinkat(root, Rel(path), buffer, size - 1);
  if (got < 0) return -errno;
  buffer[got] = '\0';
  return 0;
}

// A plain rename always goes through renameat. Any flags, RENAME_NOREPLACE among them, are refused
// when --refuse-noreplace was given, and otherwise passed on to renameat2.
int Rename(const char* from, const char* to, unsigned int flags) {
  if (flags == 0) return Result(renameat(root, Rel(from), root, Rel(to)));
  if (refuseNoreplace) return -EINVAL;
  return Result(renameat2(root, Rel(from), root, Rel(to), flags));
}

int Link(const char* from, const char* to) {
  // With --refuse-link, every link fails as if the file system had none.
  if (refuseLink) return -EPERM;
  return Result(linkat(root, Rel(from), root, Rel(to), 0));
}

int Chmod(const char* path, mode_t mode, fuse_file_info*) {
  return Result(fchmodat(root, Rel(path), mode, 0));
}

int Chown(const char* path, uid_t uid, gid_t gid, fuse_file_info*) {
  return Result(fchownat(root, Rel(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

// Without a handle, the file is opened write-only just long enough to truncate it, then closed.
int Truncate(const char* path, off_t size, fuse_file_info* fi) {
  if (fi != nullptr) return Result(ftruncate(static_cast<int>(fi->fh), size));
  const int fd = openat(root, Rel(path), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  const int result = Result(ftruncate(fd, size));
  close(fd);
  return result;
}

int Utimens(const char* path, const timespec times[2], fuse_file_info* fi) {
  if (fi != nullptr) return Result(futimens(static_cast<int>(fi->fh), times));
  return Result(utimensat(root, Rel(path), times, AT_SYMLINK_NOFOLLOW));
}

// Operations not assigned here stay null in the zero-initialized table.
fuse_operations Operations() {
  fuse_operations ops{};
  ops.init = Init;
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.create = Create;
  ops.release = Release;
  ops.read = Read;
  ops.write = Write;
  ops.fsync = Fsync;
  ops.statfs = StatFs;
  ops.mknod = MakeNode;
  ops.mkdir = MakeDir;
  ops.unlink = Unlink;
  ops.rmdir = RemoveDir;
  ops.symlink = Symlink;
  ops.readlink = ReadLink;
  ops.rename = Rename;
  ops.link = Link;
  ops.chmod = Chmod;
  ops.chown = Chown;
  ops.truncate = Truncate;
  ops.utimens = Utimens;
  return ops;
}

}  // namespace

// The first argument that is neither a refusal flag nor starts with "-" is the backing directory,
// and everything else goes to FUSE. For example, "--refuse-link /b /m -f" makes /b the backing
// directory and hands FUSE argv[0], "/m" and "-f", to which "-s" is added.
int main(int argc, char* argv[]) {
  std::vector<char*> fuseArguments{argv[0]};
  const char* backing = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--refuse-noreplace") == 0) {
      refuseNoreplace = true;
    } else if (std::strcmp(argv[i], "--refuse-link") == 0) {
      refuseLink = true;
    } else if (backing == nullptr && argv[i][0] != '-') {
      backing = argv[i];
    } else {
      fuseArguments.push_back(argv[i]);
    }
  }
  if (backing == nullptr) {
    fprintf(stderr,
            "usage: %s [--refuse-noreplace] [--refuse-link] BACKING MOUNTPOINT [FUSE OPTIONS]\n",
            argv[0]);
    return 2;
  }
  // Opened before fuse_main, which changes to "/" when it detaches.
  root = open(backing, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    fprintf(stderr, "%s: cannot open %s: %s\n", argv[0], backing, strerror(errno));
    return 1;
  }
  // fuse_main takes mutable char pointers, so "-s" lives in a static array. Single-threaded mode
  // means the handlers and their globals are never used concurrently.
  static char singleThreaded[] = "-s";
  fuseArguments.push_back(singleThreaded);
  const fuse_operations ops = Operations();
  // ops is a local that stays alive for as long as fuse_main runs, which is until the file system
  // is unmounted.
  return fuse_main(static_cast<int>(fuseArguments.size()), fuseArguments.data(), &ops, nullptr);
}
