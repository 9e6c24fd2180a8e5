// Opening a name that may be a symbolic link planted by someone else.
//
// In a folder that others can write, a link named like the program's file could point it at any
// file of the user's (`ln -s ~/notes results.txt`). The kernel guards links in sticky folders so
// (protected_symlinks); this applies the same rule in every folder.
#pragma once

namespace mctest {

// Like openat(dir, name, flags) with O_NOFOLLOW, except that a symbolic link `name` is followed
// when it belongs to the effective user or to the owner of `dir`; any other link fails with
// EACCES and neither it nor its target is touched. The owner checked and the target opened are
// those of one link: the link's own inode is opened and read, so pointing the name elsewhere
// meanwhile changes nothing. A link found gone or replaced fails with ELOOP. Returns the new file
// descriptor (close-on-exec), or -1 with errno set.
int OpenFollowingTrustedLink(int dir, const char* name, int flags);

}  // namespace mctest
