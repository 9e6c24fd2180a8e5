#include "FileSystem.h"

#include <sys/statfs.h>

namespace mctest {
namespace {

using TMagic = decltype(statfs::f_type);
constexpr TMagic kFuseMagic = 0x65735546;  // FUSE_SUPER_MAGIC
constexpr TMagic kNfsMagic = 0x6969;       // NFS_SUPER_MAGIC
constexpr TMagic kCifsMagic = 0xFF534D42;  // CIFS_SUPER_MAGIC
constexpr TMagic kSmb2Magic = 0xFE534D42;  // SMB2_SUPER_MAGIC

}  // namespace

TFileSystem FileSystemOf(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return TFileSystem::Other;
  switch (fs.f_type) {
    case kFuseMagic:
      return TFileSystem::Fuse;
    case kNfsMagic:
      return TFileSystem::Nfs;
    case kCifsMagic:
    case kSmb2Magic:
      return TFileSystem::Smb;
    default:
      return TFileSystem::Other;
  }
}

}  // namespace mctest
