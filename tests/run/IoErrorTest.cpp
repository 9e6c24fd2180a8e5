#include "IoError.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace mctest {
namespace {

TEST(IoErrorTest, MapsErrnoByMeaningAndNamesTheCode) {
  const struct {
    int err;
    int code;
    const char* message;
  } cases[] = {
      {ENOENT, 2, "File not found"},         {ENOTDIR, 3, "Invalid filename"},
      {ENAMETOOLONG, 3, "Invalid filename"}, {ELOOP, 3, "Invalid filename"},
      {EMFILE, 4, "Too many open files"},    {ENFILE, 4, "Too many open files"},
      {EACCES, 5, "File access denied"},     {EPERM, 5, "File access denied"},
      {EISDIR, 5, "File access denied"},     {EROFS, 5, "File access denied"},
      {ENOSPC, 112, "I/O error 112"},        {EDQUOT, 112, "I/O error 112"},
      {EIO, 1005, "I/O error 1005"},         {ENXIO, 1006, "I/O error 1006"},
  };
  for (const auto& c : cases) {
    const EInOutError e = EInOutError::FromErrno(c.err);
    EXPECT_EQ(e.ErrorCode(), c.code) << c.err;
    EXPECT_STREQ(e.what(), c.message) << c.err;
  }
}

TEST(IoErrorTest, OwnCodesHaveTheirFixedMessages) {
  EXPECT_EQ(IoMessage(100), "Read beyond end of file");
  EXPECT_EQ(IoMessage(101), "Disk full");
  EXPECT_EQ(IoMessage(106), "Invalid numeric input");
  EXPECT_EQ(IoMessage(32), "I/O error 32");
  EXPECT_EQ(IoMessage(105), "I/O error 105");
}

}  // namespace
}  // namespace mctest
