// Opening a name that may have been planted by someone else: a symbolic link, a file or a FIFO.
//
// In a folder that others can write, a link named like the program's file could point it at any
// file of the user's (`ln -s ~/notes results.txt`), a file or FIFO of theirs would keep the
// answers readable and changeable by them, and a hard link would empty the file it shares. The
// kernel guards links in sticky folders so (protected_symlinks, protected_regular,
// protected_hardlinks); this applies one rule to all of them: what stands under the name must
// belong to the user or to the folder's owner.
#pragma once

namespace mctest {

// Like openat(dir, name, flags) with O_NOFOLLOW, except that a symbolic link `name` is followed
// when it belongs to the effective user or to the owner of `dir`, in any folder; any other link
// fails with EACCES and neither it nor its target is touched. The owner checked and the target
// opened are those of one link: the link's own inode is opened and read, so pointing the name
// elsewhere meanwhile changes nothing. A link found gone or replaced fails with ELOOP. In a folder
// that its group or others may write, anything else under `name` is kept only when it belongs to
// the effective user or to the owner of `dir` and has one link: otherwise it is closed unchanged
// and the call fails with EACCES. Returns the new file descriptor (close-on-exec), or -1 with
// errno set.
int OpenFollowingTrustedLink(int dir, const char* name, int flags);

}  // namespace mctest
