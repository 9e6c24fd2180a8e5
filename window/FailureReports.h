// How the program reports its failures: the texts of its error boxes, the start-up error (shown
// when the test run cannot start), the end-of-run error (when the run cannot be finished), and the
// program name that the texts and the box captions are made from, and what stderr is told when the
// process cannot get ready for a display (ProcessEdge finds that out).
//
// The entry finishes the run itself after the window is gone. But when the display connection
// breaks, Qt calls exit(1) from inside the message loop, and after a fatal error of Qt the process
// ends by quick_exit; the entry's exit hooks then finish the run too, so that every recorded
// answer still reaches the result file. TTestRun::Finish does its work only once, so a hook does
// nothing after the entry has finished the run.
#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace mctest {

class TApplication;
class TQuitSignals;
class TTestRun;

// The texts of the program's error boxes.

// An error raised while the window runs: the message, with "." added when it is not empty and its
// last byte is above 46 ("." itself), so no "." follows a control character, a blank or a
// punctuation character up to ".".
std::string ErrorBoxText(std::string_view message);

// The error box text for an exception that left a handler: ErrorBoxText of its message, except
// that a failed allocation says "Out of memory" rather than the name of a C++ class.
std::string HandlerErrorText(const std::exception& error);

// What a screen reader is told of that box beyond its text, in Russian, the candidate's language:
// for a box text that is not a number, what went wrong and what to type; empty for other errors.
QString HandlerSpokenText(const std::exception& error);

// A failure before the window exists, in two lines:
//   Exception <kind> in module <module> at <address as 16 hex digits>.
//   <message>, with "." added unless it ends in "." already
std::string StartupErrorText(std::string_view kind, std::string_view module, std::uintptr_t address,
                             std::string_view message);

// The kind of an exception as the start-up error names it: its class name without namespaces.
std::string ExceptionKind(const std::exception& error);

// What the user sees when the test run cannot start: no test window, only the start-up error.

// Writes the start-up error text to stderr (and, for a missing question file, where it was looked
// for) and shows it in an "Application Error" box too, on the display the application object has
// opened, until OK or a quit signal; returns the exit code, 1. `address` stands for the code
// address.
int ReportStartupFailure(const std::exception& error, std::uintptr_t address, const char* argv0);

// What stderr is told, after the program name and ": ", when no display can be opened.
std::string NoDisplayText();

// The same when fewer than `needed` file descriptors are free; `error` is the errno that said so.
std::string TooFewDescriptorsText(int error, int needed);

// Finishing the test run, whichever way the process ends.

// Finishes `run`, with its error written to stderr instead of thrown.
void FinishOrReport(TTestRun& run) noexcept;

// What the user is told when the run could not be finished, by the error box rule.
std::string FinishErrorText(const std::exception& error);

// Which answers are not in the result file, such as "The answer to question 3 is not in
// results.txt."; empty when every recorded answer is.
std::string UnwrittenText(const TTestRun& run);

// An answer's text between double quotes, every byte of it recoverable: a backslash and a double
// quote get a backslash before them; \t, \n and \r stand for tab, line feed and carriage
// return; any other byte that is not printable ASCII nor part of a UTF-8 character other than a
// control character is \xHH, always two hex digits in upper case.
std::string QuotedAnswer(std::string_view text);

// The lost answers' texts still held, a line each, such as `Question 3: "Paris"` and a newline.
std::string UnwrittenAnswersText(const TTestRun& run);

// Writes FinishErrorText, UnwrittenText and UnwrittenAnswersText to stderr and shows the first in
// an error box until OK or a quit signal. After OK, the result file is tried once more: the
// answers may have found their file while the box was up. Returns the exit code: 0 when every
// answer is written then, otherwise 1, with what is still lost on stderr. The run still holds the
// result file's lock, so no second copy can empty the file while the box is up.
int ReportFinishFailure(TApplication& application, TQuitSignals& quitSignals, TTestRun& run,
                        const std::exception& error);

// The same on stderr alone, for a run that a quit signal ended; returns the exit code, 1.
int ReportFinishFailureOnStderr(const TTestRun& run, const std::exception& error);

// The program file's name and the application title made from it.

// The name of the running program file without its directory; `argv0`'s when the system cannot
// tell it.
std::string ProgramFileName(const char* argv0);

// A file name cut at its first "." (kept whole when that leaves nothing, as for ".hidden"), with
// every character after the first in lower case.
QString ApplicationTitle(const QString& fileName);

}  // namespace mctest
