/*
 * Checks how errno values turn into the program's own I/O codes and messages, by a table for
 * EInOutError::FromErrno and by direct calls of IoMessage.
 */
#include "IoError.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "Fixtures.h"

namespace mctest {
namespace {

struct ErrnoCase {
  const char* name;
  int err;
  int code;
  const char* message;
};

// An errno with no code of its own is added to a base of 1000: on Linux EIO is 5 and gives 1005,
// ENXIO is 6 and gives 1006.
const ErrnoCase kErrnoCases[] = {
    {"ENOENT", ENOENT, 2, "File not found"},
    {"ENOTDIR", ENOTDIR, 3, "Invalid filename"},
    {"ENAMETOOLONG", ENAMETOOLONG, 3, "Invalid filename"},
    {"ELOOP", ELOOP, 3, "Invalid filename"},
    {"EMFILE", EMFILE, 4, "Too many open files"},
    {"ENFILE", ENFILE, 4, "Too many open files"},
    {"EACCES", EACCES, 5, "File access denied"},
    {"EPERM", EPERM, 5, "File access denied"},
    {"EISDIR", EISDIR, 5, "File access denied"},
    {"EROFS", EROFS, 5, "File access denied"},
    {"ENOSPC", ENOSPC, 112, "I/O error 112"},
    {"EDQUOT", EDQUOT, 112, "I/O error 112"},
    {"EIO", EIO, 1005, "I/O error 1005"},
    {"ENXIO", ENXIO, 1006, "I/O error 1006"},
};

class ErrnoTest : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoTest, MapsByMeaningAndNamesTheCode) {
  const ErrnoCase& c = GetParam();
  const EInOutError e = EInOutError::FromErrno(c.err);
  EXPECT_EQ(e.ErrorCode(), c.code);
  EXPECT_STREQ(e.what(), c.message);
}

INSTANTIATE_TEST_SUITE_P(IoErrorTest, ErrnoTest, ::testing::ValuesIn(kErrnoCases),
                         testing::TRowName());

// 105 lies between codes with fixed texts but has none, so it gets the general form with its
// number.
TEST(IoErrorTest, OwnCodesHaveTheirFixedMessages) {
  EXPECT_EQ(IoMessage(100), "Read beyond end of file");
  EXPECT_EQ(IoMessage(101), "Disk full");
  EXPECT_EQ(IoMessage(106), "Invalid numeric input");
  EXPECT_EQ(IoMessage(32), "I/O error 32");
  EXPECT_EQ(IoMessage(105), "I/O error 105");
}

}  // namespace
}  // namespace mctest
