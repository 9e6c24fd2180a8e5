/*
 * Joins the locked file to the line reader; source_ is declared before reader_, so the file is
 * open before the reader refers to it.
 */
#include "QuestionFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "IoError.h"

namespace mctest {

TQuestionFile::TQuestionFile(std::size_t maxLine) : reader_(source_, maxLine) {}

TQuestionFile::TFileSource::TFileSource() {
  struct stat st {};
  file_ = OpenLocked(kName, O_RDONLY | O_NONBLOCK, LOCK_SH, st);
  // A read-only open accepts a directory, so it is refused here.
  if (S_ISDIR(st.st_mode)) throw EInOutError::FromErrno(EISDIR);
  if (S_ISREG(st.st_mode)) size_ = static_cast<std::uint64_t>(st.st_size);
}

ssize_t TQuestionFile::TFileSource::Read(char* buffer, std::size_t size) {
  return ::read(file_.Get(), buffer, size);
}

}  // namespace mctest
