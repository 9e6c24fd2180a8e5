// A FUSE view of a folder that behaves as smbnetfs does towards a file cut back: ftruncate on a
// descriptor opened write-only fails with EIO, on one opened for reading too it works. Everything
// else goes through to the folder. Run as `mctest_write_only_truncate_fs FOLDER MOUNTPOINT`; it
// stays in the foreground until the mount is taken down.
#define FUSE_USE_VERSION 35
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string folder;

std::string Source(const char* path) { return folder + path; }

int Result(int value) { return value < 0 ? -errno : value; }

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
  return Result(fi != nullptr ? ::fstat(static_cast<int>(fi->fh), st)
                              : ::lstat(Source(path).c_str(), st));
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  DIR* dir = ::opendir(Source(path).c_str());
  if (dir == nullptr) return -errno;
  for (const dirent* entry; (entry = ::readdir(dir)) != nullptr;) {
    fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  ::closedir(dir);
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  const int fd = ::open(Source(path).c_str(), fi->flags & ~O_NONBLOCK);
  if (fd < 0) return -errno;
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
  const int fd = ::open(Source(path).c_str(), (fi->flags & ~O_NONBLOCK) | O_CREAT, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  return Result(static_cast<int>(::pread(static_cast<int>(fi->fh), buffer, size, offset)));
}

int Write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  return Result(static_cast<int>(::pwrite(static_cast<int>(fi->fh), buffer, size, offset)));
}

// The one difference from the folder itself.
int Truncate(const char* path, off_t size, fuse_file_info* fi) {
  if (fi == nullptr) return Result(::truncate(Source(path).c_str(), size));
  // The library hands a truncate only the descriptor, not the flags it was opened with.
  if ((::fcntl(static_cast<int>(fi->fh), F_GETFL) & O_ACCMODE) == O_WRONLY) return -EIO;
  return Result(::ftruncate(static_cast<int>(fi->fh), size));
}

int Fsync(const char*, int dataOnly, fuse_file_info* fi) {
  const int fd = static_cast<int>(fi->fh);
  return Result(dataOnly != 0 ? ::fdatasync(fd) : ::fsync(fd));
}

int Release(const char*, fuse_file_info* fi) { return Result(::close(static_cast<int>(fi->fh))); }

int Unlink(const char* path) { return Result(::unlink(Source(path).c_str())); }

int Rename(const char* from, const char* to, unsigned int flags) {
  if (flags != 0) return -EINVAL;
  return Result(::rename(Source(from).c_str(), Source(to).c_str()));
}

int Chmod(const char* path, mode_t mode, fuse_file_info*) {
  return Result(::chmod(Source(path).c_str(), mode));
}

int Utimens(const char* path, const timespec times[2], fuse_file_info*) {
  return Result(::utimensat(AT_FDCWD, Source(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int StatFs(const char* path, struct statvfs* st) {
  return Result(::statvfs(Source(path).c_str(), st));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FOLDER MOUNTPOINT\n", argv[0]);
    return 2;
  }
  // An absolute path: the FUSE library may change the working directory.
  char* absolute = ::realpath(argv[1], nullptr);
  if (absolute == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  folder = absolute;
  std::free(absolute);
  fuse_operations ops{};
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.create = Create;
  ops.read = Read;
  ops.write = Write;
  ops.truncate = Truncate;
  ops.fsync = Fsync;
  ops.release = Release;
  ops.unlink = Unlink;
  ops.rename = Rename;
  ops.chmod = Chmod;
  ops.utimens = Utimens;
  ops.statfs = StatFs;
  char* fuseArgs[] = {argv[0],
                      argv[2],
                      const_cast<char*>("-f"),
                      const_cast<char*>("-s"),
                      const_cast<char*>("-o"),
                      const_cast<char*>("auto_unmount")};
  return fuse_main(6, fuseArgs, &ops, nullptr);
}
