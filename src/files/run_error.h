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
  // Operations whose failures the table translates with rows of their own.
  kOpenFound,     // an open by the name of an entry found a moment ago, no link followed
  kCreateNew,     // an exclusive creation
  kRemoveName,    // the removal of a name that may be gone already
  kLeaseList,     // a write lease on a list before its replacement
  kFindList,      // a list or good list looked up again at its replacement
  kPlaceNew,      // a new file moved to a name where there is none
  kReopen,        // a file opened again by its entry a moment after its open, no link followed
  kWalkDir,       // a directory a walk opens as ".", ".." or "/", no link followed
  kIndexDir,      // a directory on a name's way, listed for its index as the walk holds it
  kFindDir,       // the directory part of a name to open, walked and listed
  kProbeDir,      // the directory part of a name the directory search probes
  kAccessAcl,     // a file's access ACL read, or removed from a new file
  kGiveNewFile,   // a new file given its owner and group
  kGiveList,      // a good list given its list's owner and group
  kMakeUnnamed,   // a new file made with no name
  kRenameNoReplace,  // a rename that must not replace a file
  kExchange,      // two names exchanged in one rename
};

struct RunError {
  int number;
  int position;  // the raise site, as shown by the fatal report; never 0
  // When known: the file concerned, as configured, and what went wrong in words.
  std::string about = {};
  std::string words = {};
  int file = 0;  // the file number whose operation raised it; 0 when none
};

// The fixed English words for a run error met in an operation, as the text
// that a run error or a line on standard error holds: the operation's own
// text when it has one, else the number's.
std::string words_for(int number, Operation op);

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
// With `file`, the file number whose open refused.
[[noreturn]] void raise_run_error_about(int number, std::string about, Operation op, const RaiseSite& where,
                                        int file = 0);

// A run error whose words its raise site knows; the file is filled in above.
[[noreturn]] void raise_run_error_in(int number, Operation op, const RaiseSite& where);

// The failure table: what a failed system call (errno `err`) is when it
// fails in operation `op`. The operation's own row when it has one, else the
// row of any operation; 0 when the step goes on without what the call gives
// (a file system without locks or leases). ENOENT gives 53, but where the
// operation's own row says that a directory of the name is missing (76).
int run_error_for(Operation op, int err);
inline int run_error_for_errno(int err) { return run_error_for(Operation::kAny, err); }

// Whether the operation's own row for `err` refuses: a failure the step
// knows and raises at a place of its own (a name swapped for a link since it
// was looked at, a list locked by another run).
bool refused(long result, Operation op);

// Whether a result is a failure that raises: neither a result >= 0 nor one
// the step goes on without.
inline bool fails(long result, Operation op) {
  return result < 0 && run_error_for(op, static_cast<int>(-result)) != 0;
}

// Whether a result is a failure the step goes on without, or does another
// way (a file system without ACLs, unnamed files or exchanging renames).
inline bool goes_on(long result, Operation op) {
  return result < 0 && run_error_for(op, static_cast<int>(-result)) == 0;
}

// Where a refusal of the table is raised, and what it says: with `words`,
// the words of that operation; with `about` too, the file it names. Without
// them the step above names the file and gives the words.
struct Refusal {
  RaiseSite where;
  Operation words = Operation::kAny;
  std::string_view about = {};
};

// Raises the run error of a failed system call (result -errno, a failure
// that `fails`) in `op`: where the call failed, or with the refusal, at the
// refusal's place when the operation's own row refuses.
[[noreturn]] void raise_failure(long result, Operation op, const RaiseSite& where);
[[noreturn]] void raise_refusal(long result, Operation op, const Refusal& refusal);
[[noreturn]] void raise_failure(long result, Operation op, const RaiseSite& where, const Refusal& refusal);

// Checked calls: a result >= 0, or a failure the table says the step goes on
// without, is returned as it is; any other failure raises the table's run
// error for (op, errno) at `where`, or at the refusal's place when the
// operation's own row refuses.
template <typename Result>
Result check(Result result, Operation op, const RaiseSite& where) {
  if (fails(result, op)) raise_failure(result, op, where);
  return result;
}
template <typename Result>
Result check(Result result, const RaiseSite& where) {
  return check(result, Operation::kAny, where);
}
template <typename Result>
Result check(Result result, Operation op, const RaiseSite& where, const Refusal& refusal) {
  if (refused(result, op)) raise_refusal(result, op, refusal);
  return check(result, op, where);
}

}  // namespace veskorn
