// What the server lists under the result file's name in its folder. A file deleted or replaced on
// an SMB server's own disk while the client has it open stays reachable by its name through the
// client: a look at the name, even one forced past the cache, and an open served from a handle the
// client keeps are answered from the server's open file, not from its disk. A listing of the
// folder is the server's disk as it is.
#pragma once

#include <sys/types.h>

namespace mctest {

// Whether the folder `dir` (a descriptor that may be O_PATH) lists `name`, with `ino` set to the
// number the listing gives it. True with `ino` 0 where the folder cannot be listed (no read right,
// a listing that fails part-way): that is no sign of a deletion, and the name's own checks still
// hold.
bool ListsName(int dir, const char* name, ino_t& ino);

}  // namespace mctest
