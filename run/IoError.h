// Typed errors of the test run: I/O failures carry a code of the program's own table.
#pragma once

#include <stdexcept>
#include <string>

namespace mctest {

// Codes of the I/O error table. Every other errno becomes kForeignErrnoBase + errno, so it can
// never collide with a code of the table and still names the errno behind it.
enum TIoCode : int {
  kFileNotFound = 2,
  kInvalidFilename = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kSharingViolation = 32,
  kReadBeyondEnd = 100,
  kDiskFull = 101,
  kWrongFileKind = 105,
  kInvalidNumericInput = 106,
  kNoSpaceLeft = 112,
  kLineTooLong = 900,
  kResultFileGone = 901,  // the name no longer leads to the file being written
  kForeignErrnoBase = 1000,
};

// The table's code for an errno value.
int IoCodeFromErrno(int err) noexcept;

// The table's message for a code: fixed texts for its own codes, "I/O error N" for the rest.
std::string IoMessage(int code);

class EInOutError : public std::runtime_error {
 public:
  explicit EInOutError(int code);
  static EInOutError FromErrno(int err) { return EInOutError(IoCodeFromErrno(err)); }
  int ErrorCode() const noexcept { return code_; }

 private:
  int code_;
};

}  // namespace mctest
