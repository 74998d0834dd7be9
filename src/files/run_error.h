// Run errors: every failure in a run is a number raised at the failing
// operation; the raise never returns. What follows is decided by the recovery
// point in force (run/services/recovery.h).
#pragma once

#include <string>
#include <string_view>

namespace veskorn {

// Run error numbers in use.
enum : int {
  kIllegalCall = 5,
  kOverflow = 6,
  kOutOfMemory = 7,
  kOutOfRange = 9,
  kTextTooLong = 15,
  kDeviceFault = 51,
  kNotOpen = 52,
  kFileNotFound = 53,
  kBadFileMode = 54,
  kAlreadyOpen = 55,
  kDeviceIo = 57,
  kFileExists = 58,
  kDiskFull = 61,
  kInputPastEnd = 62,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kRenameAcrossDisks = 74,
  kPathFileAccess = 75,
  kPathNotFound = 76,
  kWouldLose = 79,  // a list would lose more of its file lines than LOSS= allows
};

// What the program was doing when a run error came: with the number it
// picks the plain words that the end of the run gives for it.
enum class Operation {
  kAny,
  kConfigure,     // reading the configuration's lines
  kOpenInput,
  kOpenOutput,
  kOpenAppend,
  kOpenNoMode,    // a bad list opened with no bad-list mode configured
  kRead,
  kWrite,
  kClose,
  kEntryGroup,    // a master list's entry group
  kSearch,        // the directory search of a search path
  kLockConfiguration,
  kLockReadable,  // the configuration's lock held, the file readable by others
  kLockList,
  kShareOutput,   // a good or bad list of two list files
  kListIsOutput,  // a list that is a good or bad list of another list
  kLogIsList,
  kFollowLink,    // a link the link rule refuses
  kReadOnly,
  kNotPlain,      // a bad list or log that is no plain file of the right owner
  kNotAFile,      // a directory, FIFO or socket where a file is opened
  kCompare,       // the list changed after its pass read it
  kReplace,
  kRename,        // the rename of the replacement
  kSetOwner,      // the owner cannot be set and could not read the new list
  kStandardOutput,  // writing the text of --help or --version
  kRootConfiguration,  // a root run's configuration that others could have written
  kOpenElsewhere,      // the list open in another process at its replacement
};

struct RunError {
  int number;
  int position;  // the raise site, as shown by the fatal report; never 0
  // When known: the file concerned, as configured, and what went wrong in words.
  std::string about = {};
  std::string words = {};
  int file = 0;  // the file number whose operation raised it; 0 when none
};

// The fixed English words for a run error met in an operation: the
// operation's own text when it has one, else the number's.
std::string_view words_for(int number, Operation op);

// Fills in what a run error does not say yet: the file concerned, and the
// words of the operation.
void note_about(RunError& e, std::string_view about, Operation op);

// Where a run error is raised: a fixed number, one for every place in the
// program that raises, shown by the fatal report after "pgm-ctr:". Each is
// written once, at its place (`raise_run_error(kFileNotFound, site(203))`), and
// listed in the manual; a number never moves when the code is edited, and a
// new place takes a new number.
struct RaiseSite {
  int position;
};
constexpr RaiseSite site(int position) { return RaiseSite{position}; }

[[noreturn]] void raise_run_error(int number, const RaiseSite& where);

// A run error that names its file and says in words what went wrong.
[[noreturn]] void raise_run_error_about(int number, std::string about, std::string words,
                                        const RaiseSite& where);

// A run error that names its file, with the words of the operation.
[[noreturn]] void raise_run_error_about(int number, std::string about, Operation op, const RaiseSite& where);

// A run error whose words its raise site knows; the file is filled in above.
[[noreturn]] void raise_run_error_in(int number, Operation op, const RaiseSite& where);

// The failure table: a system errno to its run error. ENOENT gives 53; callers
// that know a directory component is missing raise 76 themselves.
int run_error_for_errno(int err);

// Raises the run error of a failed system call (result -errno).
[[noreturn]] void raise_errno(int negative_errno, const RaiseSite& where);

// The operations whose failures the table translates with exceptions of
// their own: kRename (a refusal is 58, a missing directory 76).
// The failure table with the operation's exceptions.
int run_error_for_errno(int err, Operation op);
[[noreturn]] void raise_errno(int negative_errno, Operation op, const RaiseSite& where);

}  // namespace veskorn
