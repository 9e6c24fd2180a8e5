// The two files on a real file system: opening, locking, kinds, durability and write failures.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AsRoot.h"
#include "FileHandle.h"
#include "Fixtures.h"
#include "IoError.h"
#include "QuestionFile.h"
#include "ResultFile.h"

namespace mctest {
namespace {

using ::testing::AllOf;
using ::testing::Property;
using testing::ReadFile;
using ::testing::StrEq;
using ::testing::Throws;
using testing::ThrowsIoError;
using testing::WriteFile;

// The code of the EInOutError that `body` throws, 0 if none: a number that a child process can
// hand back as its exit status.
int IoErrorCodeOf(auto body) {
  try {
    body();
  } catch (const EInOutError& e) {
    return e.ErrorCode();
  }
  return 0;
}

class QuestionFileTest : public testing::TTempDirTest {};

TEST_F(QuestionFileTest, OpenFailuresHaveTheirCodes) {
  EXPECT_THAT([] { TQuestionFile q; }, ThrowsIoError(kFileNotFound));
  std::filesystem::create_directory("base.in");
  EXPECT_THAT([] { TQuestionFile q; }, ThrowsIoError(kAccessDenied));
}

TEST_F(QuestionFileTest, UnreadableFileIsAccessDenied) {
  WriteFile("base.in", "q\n");
  ::chmod("base.in", 0);
  EXPECT_EQ(testing::RunUnprivileged([] { return IoErrorCodeOf([] { TQuestionFile q; }); }),
            kAccessDenied);
}

TEST_F(QuestionFileTest, FileLockedForWritingByAnotherProgramIsASharingError) {
  WriteFile("base.in", "q\n");
  TFileHandle writer(::open("base.in", O_RDWR));
  ASSERT_EQ(::flock(writer.Get(), LOCK_EX), 0);
  EXPECT_THAT([] { TQuestionFile q; }, ThrowsIoError(kSharingViolation));
  ::flock(writer.Get(), LOCK_UN);
  EXPECT_NO_THROW(TQuestionFile q);
}

TEST_F(QuestionFileTest, ReadsAHugeLineWholeFromDisk) {
  const std::string line(TLineReader::kBlockSize * 5 / 2, 'h');
  WriteFile("base.in", "short\r\n" + line + "\r\nafter");
  TQuestionFile q;
  EXPECT_EQ(q.ReadLine().text, "short");
  EXPECT_EQ(q.ReadLine().text, line);
  EXPECT_EQ(q.ReadLine().text, "after");
  EXPECT_EQ(q.ReadLine().text, "");
}

TEST_F(QuestionFileTest, FifoWithoutWriterDoesNotBlock) {
  ASSERT_EQ(::mkfifo("base.in", 0600), 0);
  TQuestionFile q;  // would hang here if the open blocked
  EXPECT_EQ(q.ReadLine().text, "");
}

class ResultFileTest : public testing::TTempDirTest {};

// Appends what the non-blocking `fd` has to give now.
void DrainInto(int fd, std::string& got) {
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

TEST_F(ResultFileTest, EmptiesAnExistingFileAndEndsLinesWithCrLf) {
  WriteFile("results.txt", "old contents\n");
  TResultFile r;
  EXPECT_EQ(ReadFile("results.txt"), "");
  r.WriteLine("a");
  r.WriteLine("");
  r.WriteLine(std::string("b\0c", 3));
  EXPECT_EQ(ReadFile("results.txt"), std::string("a\r\n\r\nb\0c\r\n", 10));
  r.Close();
  EXPECT_EQ(ReadFile("results.txt"), std::string("a\r\n\r\nb\0c\r\n", 10));
}

TEST_F(ResultFileTest, LockedFileIsASharingErrorAndStaysUntouched) {
  WriteFile("results.txt", "first run's answers\r\n");
  TFileHandle other(::open("results.txt", O_RDONLY));
  ASSERT_EQ(::flock(other.Get(), LOCK_SH), 0);
  EXPECT_THAT([] { TResultFile r; }, ThrowsIoError(kSharingViolation));
  EXPECT_EQ(ReadFile("results.txt"), "first run's answers\r\n");
}

TEST_F(ResultFileTest, ReadOnlyFileIsAccessDeniedAndStaysUntouched) {
  WriteFile("results.txt", "keep\r\n");
  ::chmod("results.txt", 0444);
  EXPECT_EQ(testing::RunUnprivileged([] { return IoErrorCodeOf([] { TResultFile r; }); }),
            kAccessDenied);
  EXPECT_EQ(ReadFile("results.txt"), "keep\r\n");
}

// Opens the result file and records "a" through it: 0, or the error's code.
int RecordThroughTheResultFile() {
  return IoErrorCodeOf([] {
    TResultFile r;
    r.WriteLine("a");
    r.Close();
  });
}

constexpr uid_t kRoot = 0, kNobody = 65534, kThirdUser = 65533;
constexpr int kNotGiven = 255;  // as root, the set-up failed: a file could not be given its owner

struct SymlinkCase {
  const char* name;
  uid_t linkOwner;
  bool byNobody;
  bool followed;
};

const SymlinkCase kSymlinkCases[] = {
    {"RootsOwnLink", kRoot, false, true},
    {"AnotherUsersLinkRunByRoot", kNobody, false, false},
    {"TheUsersOwnLink", kNobody, true, true},
    {"TheFolderOwnersLink", kRoot, true, true},
    {"AThirdUsersLink", kThirdUser, true, false},
};

class SymlinkTest : public testing::TTempDirTest,
                    public ::testing::WithParamInterface<SymlinkCase> {};

// "results.txt" as a link to the file "notes", in a folder that everyone may write and that the
// tests' user (root, or the root of a user namespace) owns: the link is followed only when it
// belongs to whoever runs the program or to the folder's owner. The rows run by "nobody" check the
// rule for an ordinary user.
TEST_P(SymlinkTest, IsFollowedOnlyWhenItBelongsToTheUserOrTheFolderOwner) {
  const SymlinkCase& c = GetParam();
  WriteFile("notes", "my notes\n");
  ASSERT_EQ(::chmod("notes", 0666), 0);
  std::filesystem::create_symlink("notes", "results.txt");
  const testing::TAsRoot run = testing::RunAsRoot([&c] {
    if (::lchown("results.txt", c.linkOwner, c.linkOwner) != 0) return kNotGiven;
    return c.byNobody ? testing::RunUnprivileged(RecordThroughTheResultFile)
                      : RecordThroughTheResultFile();
  });
  if (!run.unavailable.empty())
    GTEST_SKIP() << "giving a link another owner takes root, and " << run.unavailable;
  EXPECT_EQ(run.result, c.followed ? 0 : kAccessDenied);
  EXPECT_EQ(ReadFile("notes"), c.followed ? "a\r\n" : "my notes\n");
  EXPECT_EQ(std::filesystem::read_symlink("results.txt"), "notes") << "the link stays";
}

INSTANTIATE_TEST_SUITE_P(ResultFileTest, SymlinkTest, ::testing::ValuesIn(kSymlinkCases),
                         testing::TRowName());

struct PlantedCase {
  const char* name;
  mode_t folderMode;
  bool fifo;
  uid_t owner;
  bool hardLinked;
  bool byNobody;
  bool used;
};

const PlantedCase kPlantedCases[] = {
    {"ThirdUsersFileInAStickyFolder", 01777, false, kThirdUser, false, true, false},
    {"ThirdUsersFileInAFolderAllMayWrite", 0777, false, kThirdUser, false, true, false},
    {"ThirdUsersFileInAGroupWritableFolder", 0775, false, kThirdUser, false, true, false},
    {"ThirdUsersFileWhereOnlyTheOwnerWrites", 0755, false, kThirdUser, false, true, true},
    {"AnotherUsersFileRunByRoot", 01777, false, kNobody, false, false, false},
    {"TheUsersOwnFile", 01777, false, kNobody, false, true, true},
    {"TheFolderOwnersFile", 01777, false, kRoot, false, true, true},
    {"TheUsersOwnFileHardLinked", 01777, false, kNobody, true, true, false},
    {"RootsOwnFileHardLinkedRunByRoot", 01777, false, kRoot, true, false, false},
    {"ThirdUsersFifo", 01777, true, kThirdUser, false, true, false},
    {"TheUsersOwnFifoHardLinked", 01777, true, kNobody, true, true, false},
    {"TheUsersOwnFifo", 01777, true, kNobody, false, true, true},
};

class PlantedFileTest : public testing::TTempDirTest,
                        public ::testing::WithParamInterface<PlantedCase> {};

// A results.txt (or a FIFO that its owner reads) put into a folder that the tests' user (root, or
// the root of a user namespace) owns: where others may write the folder, it is used only when it
// belongs to whoever runs the program or to the folder's owner and has no second name; a refused
// one is not touched.
TEST_P(PlantedFileTest, IsUsedOnlyWhenItBelongsToTheUserOrTheFolderOwner) {
  const PlantedCase& c = GetParam();
  TFileHandle reader;
  if (c.fifo) {
    ASSERT_EQ(::mkfifo("results.txt", 0666), 0);
    reader = TFileHandle(::open("results.txt", O_RDONLY | O_NONBLOCK));
  } else {
    WriteFile("results.txt", "keep\r\n");
  }
  ASSERT_EQ(::chmod("results.txt", 0666), 0);
  const testing::TAsRoot run = testing::RunAsRoot([&c] {
    if (::chown("results.txt", c.owner, c.owner) != 0 ||
        (c.hardLinked && ::link("results.txt", "elsewhere") != 0) ||
        ::chmod(".", c.folderMode) != 0) {
      return kNotGiven;
    }
    return c.byNobody ? testing::RunUnprivileged(RecordThroughTheResultFile)
                      : RecordThroughTheResultFile();
  });
  if (!run.unavailable.empty())
    GTEST_SKIP() << "giving a file another owner takes root, and " << run.unavailable;
  EXPECT_EQ(run.result, c.used ? 0 : kAccessDenied);
  std::string got;
  if (c.fifo) {
    DrainInto(reader.Get(), got);
  } else {
    got = ReadFile("results.txt");
  }
  EXPECT_EQ(got, c.used ? "a\r\n" : c.fifo ? "" : "keep\r\n");
}

INSTANTIATE_TEST_SUITE_P(ResultFileTest, PlantedFileTest, ::testing::ValuesIn(kPlantedCases),
                         testing::TRowName());

// The user's own link may lead on through more links: each is followed to the file at the end.
TEST_F(ResultFileTest, TrustedLinkToALinkIsFollowedToItsEnd) {
  WriteFile("notes", "my notes\n");
  std::filesystem::create_symlink("notes", "current");
  std::filesystem::create_symlink("current", "results.txt");
  EXPECT_EQ(RecordThroughTheResultFile(), 0);
  EXPECT_EQ(ReadFile("notes"), "a\r\n");
}

// /dev/stdout is itself a link (to /proc/self/fd/1, and on to whatever that is): a pipe here.
TEST_F(ResultFileTest, LinkToStandardOutputWritesThere) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  TFileHandle readEnd(pipeEnds[0]);
  std::filesystem::create_symlink("/dev/stdout", "results.txt");
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    ::_exit(RecordThroughTheResultFile() == 0 ? 0 : 1);
  }
  ::close(pipeEnds[1]);
  std::string got;
  char buffer[64];
  for (ssize_t n; (n = ::read(readEnd.Get(), buffer, sizeof buffer)) > 0;) {
    got.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got, "a\r\n");
}

TEST_F(ResultFileTest, FolderThatMayNotBeListedStillTakesAnExistingFile) {
  WriteFile("results.txt", "old\r\n");
  ASSERT_EQ(::chmod("results.txt", 0666), 0);
  ASSERT_EQ(::chmod(".", 0333), 0);  // write and search, no read
  EXPECT_EQ(testing::RunUnprivileged(RecordThroughTheResultFile), 0);
  ::chmod(".", 0777);
  EXPECT_EQ(ReadFile("results.txt"), "a\r\n");
}

struct FolderModeCase {
  const char* name;
  mode_t mode;
};

const FolderModeCase kUnlistableFolderCases[] = {{"WriteAndEnter0300", 0300},
                                                 {"AndOthersEnter0311", 0311}};

class UnlistableFolderTest : public testing::TTempDirTest,
                             public ::testing::WithParamInterface<FolderModeCase> {};

// A drop-box folder of the user's, which may be written and entered but not listed: the first start
// creates the file and the second empties it, both without an error. Between the starts and after
// them the folder is the tests' user's again, who may then read the file and remove the folder.
TEST_P(UnlistableFolderTest, FirstAndSecondStartBothWork) {
  const mode_t mode = GetParam().mode;
  for (const char* start : {"first start", "second start"}) {
    const testing::TAsRoot run = testing::RunAsRoot([mode] {
      if (::chown(".", kNobody, kNobody) != 0 || ::chmod(".", mode) != 0) return kNotGiven;
      const int code = testing::RunUnprivileged(RecordThroughTheResultFile);
      return ::chown(".", kRoot, kRoot) == 0 && ::chmod(".", 0777) == 0 ? code : kNotGiven;
    });
    if (!run.unavailable.empty())
      GTEST_SKIP() << "giving the folder to \"nobody\" takes root, and " << run.unavailable;
    EXPECT_EQ(run.result, 0) << start;
  }
  EXPECT_EQ(ReadFile("results.txt"), "a\r\n");
}

INSTANTIATE_TEST_SUITE_P(ResultFileTest, UnlistableFolderTest,
                         ::testing::ValuesIn(kUnlistableFolderCases), testing::TRowName());

TEST_F(ResultFileTest, DirectoryIsAccessDenied) {
  std::filesystem::create_directory("results.txt");
  EXPECT_THAT([] { TResultFile r; }, ThrowsIoError(kAccessDenied));
}

// A block device in /dev that this user may open for writing (a drive or loop device that a
// desktop gives its user), or empty.
std::string WritableBlockDevice() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
    if (TFileHandle(::open(entry.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)).IsOpen()) {
      return entry.path();
    }
  }
  return {};
}

// Root makes the node itself (an unbound loop device); a normal user, who may not, links to one
// that it may write, as the program could meet it.
TEST_F(ResultFileTest, BlockDeviceIsTheWrongKind) {
  if (::mknod("results.txt", S_IFBLK | 0600, ::makedev(7, 0)) != 0) {
    const std::string device = WritableBlockDevice();
    if (device.empty()) {
      GTEST_SKIP() << "this user may not make a block device node, and may write none in /dev";
    }
    std::filesystem::create_symlink(device, "results.txt");
  }
  EXPECT_THAT([] { TResultFile r; }, ThrowsIoError(kWrongFileKind));
}

TEST_F(ResultFileTest, UnixSocketIsTheWrongKind) {
  TFileHandle socket(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, TResultFile::kName);
  ASSERT_EQ(::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_THAT([] { TResultFile r; }, ThrowsIoError(kWrongFileKind));
}

struct FileModeCase {
  const char* name;
  mode_t mode;
  int code;        // for its owner, a normal user
  int codeAsRoot;  // root may write it when anyone may
};

const FileModeCase kFileModeCases[] = {
    {"ReadOnlyForAll0444", 0444, kAccessDenied, kAccessDenied},
    {"ReadOnlyForTheOwner0400", 0400, kAccessDenied, kAccessDenied},
    {"NoBitsAtAll0000", 0000, kAccessDenied, kAccessDenied},
    {"WriteOnlyForTheOwner0200", 0200, 0, 0},
    {"WritableByTheOwner0644", 0644, 0, 0},
    {"WritableByTheGroupOnly0020", 0020, kAccessDenied, 0},
    {"WritableByOthersOnly0462", 0462, kAccessDenied, 0},
    {"WritableByGroupAndOthers0066", 0066, kAccessDenied, 0},
};

class FileModeTest : public testing::TTempDirTest,
                     public ::testing::WithParamInterface<FileModeCase> {};

// Whoever runs the program, root included: a file that nobody may write is not emptied.
TEST_P(FileModeTest, FileWithoutAWriteBitIsAccessDeniedAndStaysUntouched) {
  const FileModeCase& c = GetParam();
  const int code = ::geteuid() == 0 ? c.codeAsRoot : c.code;
  WriteFile("results.txt", "keep\r\n");
  ASSERT_EQ(::chmod("results.txt", c.mode), 0);
  EXPECT_EQ(IoErrorCodeOf([] { TResultFile r; }), code);
  // Readable again for the check: a normal user may not read a file of mode 0000 or 0200.
  ASSERT_EQ(::chmod("results.txt", 0600), 0);
  EXPECT_EQ(ReadFile("results.txt"), code == 0 ? "" : "keep\r\n");
}

INSTANTIATE_TEST_SUITE_P(ResultFileTest, FileModeTest, ::testing::ValuesIn(kFileModeCases),
                         testing::TRowName());

TEST_F(ResultFileTest, FifoWithoutReaderFailsAtOnceAndWithReaderGetsEachLine) {
  ASSERT_EQ(::mkfifo("results.txt", 0600), 0);
  EXPECT_THROW(TResultFile r, EInOutError);
  TFileHandle reader(::open("results.txt", O_RDONLY | O_NONBLOCK));
  TResultFile r;
  r.WriteLine("x");
  char got[8] = {};
  EXPECT_EQ(::read(reader.Get(), got, sizeof got), 3);
  EXPECT_STREQ(got, "x\r\n");
}

TEST_F(ResultFileTest, DeviceIsNotLockedSoTwoRunsCanBothWriteToIt) {
  std::filesystem::create_symlink("/dev/null", "results.txt");
  TResultFile first;
  TResultFile second;  // a lock on the device would be one for the whole machine
  EXPECT_NO_THROW(first.WriteLine("a"));
  EXPECT_NO_THROW(second.WriteLine("b"));
}

TEST_F(ResultFileTest, FullDeviceKeepsEveryLinePendingAndCloseReportsIt) {
  std::filesystem::create_symlink("/dev/full", "results.txt");
  TResultFile r;
  for (std::size_t pending = 1; pending <= 3; ++pending) {
    EXPECT_THAT(
        [&] { r.WriteLine("answer"); },
        Throws<EInOutError>(AllOf(Property("ErrorCode", &EInOutError::ErrorCode, kNoSpaceLeft),
                                  Property("what", &EInOutError::what, StrEq("I/O error 112")))));
    EXPECT_EQ(r.PendingCount(), pending);
  }
  EXPECT_THAT([&] { r.Close(); }, ThrowsIoError(kNoSpaceLeft));
}

// A file size limit makes a write stop part-way, like a disk that fills up under the program. The
// part written is cut off again before the failure is reported, so the file never holds half an
// answer, even if the program is killed then.
TEST_F(ResultFileTest, LineStoppedPartWayIsCutOffAndWrittenWholeAfterTheFault) {
  TResultFile r;
  r.WriteLine("one");  // 5 bytes
  {
    testing::TFileSizeLimit tight(8);
    EXPECT_THAT([&] { r.WriteLine("two"); }, ThrowsIoError(IoCodeFromErrno(EFBIG)));  // 3 of 5 fit
    EXPECT_EQ(ReadFile("results.txt"), "one\r\n");
    EXPECT_THAT([&] { r.WriteLine("three"); }, ThrowsIoError(IoCodeFromErrno(EFBIG)));
    EXPECT_EQ(ReadFile("results.txt"), "one\r\n");
    EXPECT_EQ(r.PendingCount(), 2u);
  }
  r.WriteLine("four");
  EXPECT_EQ(r.PendingCount(), 0u);
  EXPECT_EQ(ReadFile("results.txt"), "one\r\ntwo\r\nthree\r\nfour\r\n");
}

// A FIFO whose reader has stopped reading: the write that would wait fails at once, the line stays
// pending, and what the pipe took is followed by the rest, never written twice.
TEST_F(ResultFileTest, FullFifoFailsAtOnceAndTheLineGoesOnOnceItIsRead) {
  ASSERT_EQ(::mkfifo("results.txt", 0600), 0);
  TFileHandle reader(::open("results.txt", O_RDONLY | O_NONBLOCK));
  constexpr int kPipeBytes = 1 << 16;
  ASSERT_EQ(::fcntl(reader.Get(), F_SETPIPE_SZ, kPipeBytes), kPipeBytes);
  const std::string big(kPipeBytes * 3 / 2, 'x');
  std::string got;
  TResultFile r;
  EXPECT_THAT([&] { r.WriteLine(TTextLine(big)); }, ThrowsIoError(IoCodeFromErrno(EAGAIN)));
  EXPECT_EQ(r.PendingCount(), 1u);
  EXPECT_THAT([&] { r.WriteLine("next"); }, ThrowsIoError(IoCodeFromErrno(EAGAIN)));
  DrainInto(reader.Get(), got);
  r.WriteLine("last");
  DrainInto(reader.Get(), got);
  EXPECT_EQ(r.PendingCount(), 0u);
  EXPECT_EQ(got, big + "\r\nnext\r\nlast\r\n");
}

// The same with a character device: a terminal whose output nobody reads. How much its buffer takes
// is the kernel's affair, so each retry comes with a line of its own until all is through.
TEST_F(ResultFileTest, TerminalNobodyReadsFailsAtOnceAndTheLinesGoOnOnceItIsRead) {
  TFileHandle terminal(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK));
  ASSERT_TRUE(terminal.IsOpen());
  ASSERT_EQ(::grantpt(terminal.Get()), 0);
  ASSERT_EQ(::unlockpt(terminal.Get()), 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(terminal.Get(), &raw), 0);
  ::cfmakeraw(&raw);  // the bytes as written, no CR added before each LF
  ASSERT_EQ(::tcsetattr(terminal.Get(), TCSANOW, &raw), 0);
  std::filesystem::create_symlink(::ptsname(terminal.Get()), "results.txt");
  TResultFile r;
  const std::string big(1 << 20, 'x');
  EXPECT_THAT([&] { r.WriteLine(TTextLine(big)); }, ThrowsIoError(IoCodeFromErrno(EAGAIN)));
  std::string expected = big + "\r\n";
  std::string got;
  for (int i = 0; r.PendingCount() > 0 && i < 10000; ++i) {
    DrainInto(terminal.Get(), got);
    const std::string line = "line " + std::to_string(i);
    expected += line + "\r\n";
    IoErrorCodeOf([&] { r.WriteLine(TTextLine(line)); });  // fails while the terminal is still full
  }
  DrainInto(terminal.Get(), got);
  EXPECT_EQ(r.PendingCount(), 0u);
  EXPECT_EQ(got, expected);
}

// Something done to the file's name or its folder while the test runs, and its undoing.
struct NameChangeCase {
  const char* name;
  void (*change)(const std::string& dir);
  void (*undo)(const std::string& dir);
};

const NameChangeCase kNameChangeCases[] = {
    {"SavedOverByAnEditor",
     [](const std::string&) {
       std::filesystem::rename("results.txt", "held");
       WriteFile("results.txt", "the editor's copy\n");
     },
     [](const std::string&) { std::filesystem::rename("held", "results.txt"); }},
    {"Deleted",
     [](const std::string&) {
       std::filesystem::create_hard_link("results.txt", "held");
       std::filesystem::remove("results.txt");
     },
     [](const std::string&) { std::filesystem::rename("held", "results.txt"); }},
    {"FolderMoved", [](const std::string& dir) { std::filesystem::rename(dir, dir + "-moved"); },
     [](const std::string& dir) { std::filesystem::rename(dir + "-moved", dir); }},
    // The file is still under its name in the folder held, but a person looking at the folder's
    // path finds the new folder.
    {"FolderMovedAndANewOneMadeAtItsPath",
     [](const std::string& dir) {
       std::filesystem::rename(dir, dir + "-moved");
       std::filesystem::create_directory(dir);
     },
     [](const std::string& dir) {
       std::filesystem::remove(dir);
       std::filesystem::rename(dir + "-moved", dir);
     }},
};

class NameChangeTest : public testing::TTempDirTest,
                       public ::testing::WithParamInterface<NameChangeCase> {};

// An answer is never written to a file that nobody can find any more: the press says so, the
// answer waits, and once the name leads to the file again it is written in its place.
TEST_P(NameChangeTest, StopsTheWritesUntilTheNameLeadsToTheFileAgain) {
  const NameChangeCase& c = GetParam();
  TResultFile r;
  r.WriteLine("a");
  c.change(Dir());
  EXPECT_THAT([&] { r.WriteLine("b"); }, ThrowsIoError(kResultFileGone));
  EXPECT_EQ(r.PendingCount(), 1u);
  c.undo(Dir());
  r.WriteLine("c");
  r.Close();
  EXPECT_EQ(ReadFile("results.txt"), "a\r\nb\r\nc\r\n");
}

// Never back: the end reports the answers that could not be written.
TEST_P(NameChangeTest, NameNeverBackMakesCloseFail) {
  const NameChangeCase& c = GetParam();
  TResultFile r;
  c.change(Dir());
  EXPECT_THAT([&] { r.WriteLine("a"); }, ThrowsIoError(kResultFileGone));
  EXPECT_THAT([&] { r.Close(); }, ThrowsIoError(kResultFileGone));
  c.undo(Dir());
  EXPECT_EQ(ReadFile("results.txt"), "");
}

INSTANTIATE_TEST_SUITE_P(ResultFileTest, NameChangeTest, ::testing::ValuesIn(kNameChangeCases),
                         testing::TRowName());

// A FIFO under the name replaced by another one: what a reader of the new one would get is not
// for it, and nothing more goes to the old one's reader.
TEST_F(ResultFileTest, FifoReplacedByAnotherFifoIsNotWrittenTo) {
  ASSERT_EQ(::mkfifo("results.txt", 0600), 0);
  const TFileHandle firstReader(::open("results.txt", O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  TResultFile r;
  r.WriteLine("a");
  ASSERT_EQ(::mkfifo("other", 0600), 0);
  const TFileHandle secondReader(::open("other", O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  std::filesystem::rename("other", "results.txt");
  EXPECT_THAT([&] { r.WriteLine("b"); }, ThrowsIoError(kResultFileGone));
  std::string first, second;
  DrainInto(firstReader.Get(), first);
  DrainInto(secondReader.Get(), second);
  EXPECT_EQ(first, "a\r\n");
  EXPECT_EQ(second, "");
  EXPECT_EQ(r.PendingCount(), 1u);
}

// Something written into the file itself by another program: the name still leads to it, but it
// no longer holds what the program wrote, so nothing is written into it (no answer at an offset
// past its new end, after NUL bytes) and the answer waits.
struct InPlaceCase {
  const char* name;
  const char* contents;  // what the file holds after the change
  void (*change)();
};

const InPlaceCase kInPlaceCases[] = {
    {"EmptiedByTheShell", "", [] { WriteFile("results.txt", ""); }},
    {"RewrittenShorterByCp", "x\n", [] { WriteFile("results.txt", "x\n"); }},
    // As long as before: only the time tells, which the clock stamping files moves on only every
    // few milliseconds.
    {"RewrittenAsLongByCp", "xyz\r\n",
     [] {
       std::this_thread::sleep_for(std::chrono::milliseconds(20));
       WriteFile("results.txt", "xyz\r\n");
     }},
    {"AppendedTo", "one\r\nmore\n",
     [] { std::ofstream("results.txt", std::ios::app | std::ios::binary) << "more\n"; }},
};

class InPlaceChangeTest : public testing::TTempDirTest,
                          public ::testing::WithParamInterface<InPlaceCase> {};

TEST_P(InPlaceChangeTest, FileChangedByAnotherProgramIsNotWrittenInto) {
  const InPlaceCase& c = GetParam();
  TResultFile r;
  r.WriteLine("one");
  struct stat before {};
  ASSERT_EQ(::stat("results.txt", &before), 0);
  c.change();
  struct stat after {};
  ASSERT_EQ(::stat("results.txt", &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino) << "changed in place";
  EXPECT_THAT([&] { r.WriteLine("two"); }, ThrowsIoError(kResultFileGone));
  EXPECT_THAT([&] { r.Close(); }, ThrowsIoError(kResultFileGone));
  EXPECT_EQ(r.PendingCount(), 1u);
  EXPECT_EQ(ReadFile("results.txt"), c.contents);
}

INSTANTIATE_TEST_SUITE_P(ResultFileTest, InPlaceChangeTest, ::testing::ValuesIn(kInPlaceCases),
                         testing::TRowName());

// Every descriptor of this process that leads to the file `path`: whether each is closed on
// exec, so that no program the process ever starts inherits the candidate's answers. Told by the
// file, not by the path, which the kernel gives resolved (a TMPDIR that is a link).
std::vector<bool> CloseOnExecOfDescriptorsTo(const std::filesystem::path& path) {
  std::vector<bool> found;
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename());
    struct stat held {};
    if (::fstat(fd, &held) != 0 || held.st_dev != file.st_dev || held.st_ino != file.st_ino) {
      continue;
    }
    const int flags = ::fcntl(fd, F_GETFD);
    found.push_back(flags >= 0 && (flags & FD_CLOEXEC) != 0);
  }
  return found;
}

struct CloseOnExecCase {
  const char* name;
  void (*before)();  // what stands under the name before the start
  const char* file;  // the file written
};

const CloseOnExecCase kCloseOnExecCases[] = {
    {"NewFile", [] {}, "results.txt"},
    {"ExistingFile", [] { WriteFile("results.txt", "old\r\n"); }, "results.txt"},
    {"ThroughTheUsersLink",
     [] {
       WriteFile("notes", "");
       std::filesystem::create_symlink("notes", "results.txt");
     },
     "notes"},
};

class CloseOnExecTest : public testing::TTempDirTest,
                        public ::testing::WithParamInterface<CloseOnExecCase> {};

TEST_P(CloseOnExecTest, EveryDescriptorOfTheFileIsClosedOnExec) {
  const CloseOnExecCase& c = GetParam();
  c.before();
  const std::filesystem::path file = std::filesystem::path(Dir()) / c.file;
  TResultFile r;
  r.WriteLine("a");
  EXPECT_THAT(CloseOnExecOfDescriptorsTo(file), ::testing::ElementsAre(true)) << "while open";
  r.Close();  // the lock's descriptor stays
  EXPECT_THAT(CloseOnExecOfDescriptorsTo(file), ::testing::ElementsAre(true)) << "after Close";
}

INSTANTIATE_TEST_SUITE_P(ResultFileTest, CloseOnExecTest, ::testing::ValuesIn(kCloseOnExecCases),
                         testing::TRowName());

// base.in's descriptor holds its shared lock: a program that inherited it would keep everyone from
// writing base.in for as long as it runs.
TEST_F(QuestionFileTest, DescriptorIsClosedOnExec) {
  WriteFile("base.in", "Q1\n");
  const TQuestionFile questions;
  EXPECT_THAT(CloseOnExecOfDescriptorsTo(std::filesystem::path(Dir()) / "base.in"),
              ::testing::ElementsAre(true));
}

struct UmaskCase {
  const char* name;
  mode_t umask;
  mode_t mode;  // of the new file
};

const UmaskCase kUmaskCases[] = {{"Umask022", 022, 0644},
                                 {"Umask002", 002, 0664},
                                 {"Umask000", 0, 0666},
                                 {"Umask077", 077, 0600}};

class UmaskTest : public testing::TTempDirTest, public ::testing::WithParamInterface<UmaskCase> {};

// A new file is made for reading and writing by all, as the umask allows: a group that shares a
// folder (umask 002) shares the file too.
TEST_P(UmaskTest, NewFileHasTheModeTheUmaskLeaves) {
  const UmaskCase& c = GetParam();
  const mode_t saved = ::umask(c.umask);
  { TResultFile r; }
  ::umask(saved);
  struct stat st {};
  ASSERT_EQ(::stat("results.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, c.mode);
}

INSTANTIATE_TEST_SUITE_P(ResultFileTest, UmaskTest, ::testing::ValuesIn(kUmaskCases),
                         testing::TRowName());

TEST_F(ResultFileTest, CloseWritesWhatIsStillPending) {
  TResultFile r;
  {
    testing::TFileSizeLimit none(0);
    EXPECT_THROW(r.WriteLine("late"), EInOutError);
  }
  r.Close();
  EXPECT_EQ(ReadFile("results.txt"), "late\r\n");
}

}  // namespace
}  // namespace mctest
