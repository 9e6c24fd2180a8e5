// The folder's listing, the one look that a file deleted or replaced on an SMB server's disk
// cannot pass: here on the host's disk, where a name unlinked, or renamed over, while its file
// stays open shows in the listing in the same way.
#include "ServerListing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "FileHandle.h"
#include "Fixtures.h"

namespace mctest {
namespace {

void MakeFile(const std::string& name) {
  TFileHandle(::open(name.c_str(), O_CREAT | O_WRONLY, 0666));
}

TFileHandle HeldFolder(const char* path) { return TFileHandle(::open(path, O_PATH | O_DIRECTORY)); }

ino_t InoOf(const TFileHandle& file) {
  struct stat st {};
  return ::fstat(file.Get(), &st) == 0 ? st.st_ino : 0;
}

class ServerListingTest : public testing::TTempDirTest {
 protected:
  // Whether "results.txt" is listed in the current folder, and under which number.
  bool Listed(ino_t& ino) const { return ListsName(HeldFolder(".").Get(), "results.txt", ino); }
};

TEST_F(ServerListingTest, TheOpenFileIsListedUnderItsOwnNumberUntilItsNameGoes) {
  const TFileHandle file(::open("results.txt", O_CREAT | O_RDWR, 0666));
  ASSERT_TRUE(file.IsOpen());
  ino_t ino = 0;
  EXPECT_TRUE(Listed(ino));
  EXPECT_EQ(ino, InoOf(file));
  ASSERT_EQ(::unlink("results.txt"), 0);
  EXPECT_FALSE(Listed(ino));
}

TEST_F(ServerListingTest, AFileRenamedOverTheNameIsListedUnderItsNumber) {
  const TFileHandle file(::open("results.txt", O_CREAT | O_RDWR, 0666));
  const TFileHandle other(::open("saved", O_CREAT | O_RDWR, 0666));
  ASSERT_EQ(::rename("saved", "results.txt"), 0);
  ino_t ino = 0;
  EXPECT_TRUE(Listed(ino));
  EXPECT_EQ(ino, InoOf(other));
  EXPECT_NE(ino, InoOf(file));
}

// Only the whole name counts: names that begin or end alike are other files.
TEST_F(ServerListingTest, NamesLikeItAreNotIt) {
  for (const char* name : {"results.txt.bak", "results.tx", "old-results.txt", "RESULTS.TXT"}) {
    MakeFile(name);
  }
  ino_t ino = 0;
  EXPECT_FALSE(Listed(ino));
}

// A home folder full of files: the listing takes many reads of the folder, and the name made last
// comes in one of the later ones.
TEST_F(ServerListingTest, ANameFarDownALongListingIsFound) {
  for (int i = 0; i < 3000; ++i) MakeFile("a-file-with-a-fairly-long-name-" + std::to_string(i));
  const TFileHandle file(::open("results.txt", O_CREAT | O_RDWR, 0666));
  ino_t ino = 0;
  EXPECT_TRUE(Listed(ino));
  EXPECT_EQ(ino, InoOf(file));
}

// A folder the user may write but not list (a drop box) tells nothing either way.
TEST_F(ServerListingTest, AFolderThatCannotBeListedIsNoSignOfADeletion) {
  ASSERT_EQ(::mkdir("dropbox", 0333), 0);
  ASSERT_EQ(::chmod("dropbox", 0333), 0);
  EXPECT_EQ(testing::RunUnprivileged([] {
              const TFileHandle folder = HeldFolder("dropbox");
              if (!folder.IsOpen()) return 2;
              ino_t ino = 1;
              return ListsName(folder.Get(), "results.txt", ino) && ino == 0 ? 0 : 1;
            }),
            0);
}

}  // namespace
}  // namespace mctest
