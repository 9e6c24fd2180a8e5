/*
 * Turns errno values into the program's codes and codes into texts. EInOutError joins the two:
 * FromErrno maps the errno first, then the constructor builds what() from the resulting code.
 */
#include "IoError.h"

#include <cerrno>

namespace mctest {

int IoCodeFromErrno(int err) noexcept {
  switch (err) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kInvalidFilename;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return kAccessDenied;
    case ENOSPC:
    case EDQUOT:
      return kNoSpaceLeft;
    default:
      // On Linux EIO is 5, so it becomes 1005 and stays apart from kAccessDenied, which is also 5.
      return kForeignErrnoBase + err;
  }
}

std::string IoMessage(int code) {
  switch (code) {
    case kFileNotFound:
      return "File not found";
    case kInvalidFilename:
      return "Invalid filename";
    case kTooManyOpenFiles:
      return "Too many open files";
    case kAccessDenied:
      return "File access denied";
    case kReadBeyondEnd:
      return "Read beyond end of file";
    case kDiskFull:
      return "Disk full";
    case kInvalidNumericInput:
      return "Invalid numeric input";
    case kLineTooLong:
      return "Line too long";
    case kResultFileGone:
      return "The results file was moved, replaced or deleted; the answer is kept until it is back";
    default:
      // Codes of the table without a case above land here too: ENOSPC maps to kNoSpaceLeft and
      // reads "I/O error 112".
      return "I/O error " + std::to_string(code);
  }
}

EInOutError::EInOutError(int code) : std::runtime_error(IoMessage(code)), code_(code) {}

}  // namespace mctest
