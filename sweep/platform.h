#pragma once
// What the driver needs from the operating system: the locale, the wait for a key, the clock, the
// size of physical memory and where the output goes.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

// Sets the C library locale of all categories to the Russian locale: "RUS" first, then the names
// Linux systems use for it; when none is known the default stays. Returns the name that was
// selected, empty for none. Switches std::cout, std::cerr and std::clog to the classic locale, so
// that numbers keep "." as the decimal point whatever the C library locale is.
std::string selectRussianLocale();

// When standard input is a terminal and the program runs in its foreground: prints a prompt on
// std::cerr and waits for one key press (no Enter needed), with the terminal's settings restored
// afterwards, also when the wait is interrupted by a signal. Otherwise returns at once, so that
// batch jobs and background jobs never hang. Returns true when it waited.
bool waitForKeyPress();

// Whether the program may wait for a key: standard input is a terminal whose foreground process
// group is the program's own. A background job (`netsweep > log &`) that changed the terminal's
// settings would be stopped by job control and never start.
bool waitsForKey(bool inputIsTerminal, pid_t terminalForegroundGroup, pid_t ownGroup);

// A write past the file size limit (ulimit -f) fails with EFBIG from now on, instead of ending
// the program by SIGXFSZ in the middle of a results row; the results file then takes the row
// back and the sweep stops with a message.
void failWritesPastFileSizeLimit();

// From now on the C library keeps memory that a case freed for the cases after it, instead of
// handing it back to the system at once: each case allocates about what the one before it freed,
// and handing it back and taking it again costs a system call and fresh zeroed pages every
// time, on every worker thread (a tenth or more of the sweep's time). Blocks of up to 32 MiB
// come from the heap, and up to 256 MiB of free memory stays at the top of a heap.
void keepFreedMemoryForTheNextCase();

// Milliseconds since program start on a monotonic clock, with sub-millisecond resolution.
double elapsedMilliseconds();

// The current time in UTC as strftime's `format` writes it.
std::string utcNowText(const char* format);

// This machine's host name, "unknown" when it cannot be read.
std::string hostName();

// The processor cores this process may run on: those of its CPU affinity, which a batch system
// or taskset narrows; all the system's cores when the affinity cannot be read. At least 1.
unsigned availableCores();

// The worker threads that `Threads` asks for: 0 means one per core this process may run on.
unsigned workerThreadCount(std::uint32_t threadsKey);

// Bytes of physical memory, 0 when the system does not tell.
std::uint64_t physicalMemoryBytes();

// The memory limit of the control group the program runs in (a batch job's or a container's),
// in bytes: the smallest limit of its group and every group above it, from memory.max (cgroup v2)
// and memory.limit_in_bytes (v1), found through proc/self/cgroup and sys/fs/cgroup under `root`
// ("/" on a running system; tests give a tree of their own). 0 when no limit is set or found.
std::uint64_t controlGroupMemoryLimit(const std::filesystem::path& root = "/");

// From now on the reason of the first write to standard output that fails is kept.
void watchStandardOutput();
// Why writing to std::cout failed (such as "No space left on device"); empty while it has not.
std::string standardOutputFailure();

// Whether standard error is a terminal, where a person may watch the sweep's progress.
bool standardErrorIsTerminal();
// Whether standard output goes to the same terminal as standard error.
bool standardOutputSharesTheTerminal();

// From now on SIGINT (Ctrl-C), SIGTERM (kill, a batch system's cancel) and SIGHUP (a closed
// terminal) ask the program to stop instead of ending it at once: the first one is kept for
// stopSignal() and says on standard error, as `programName`, that the program stops once the
// work under way ends; a second one ends the program as the signal would have.
void catchStopSignals(const char* programName);
// The signal that asked the program to stop; 0 while none has.
int stopSignal();
// Gives the signals that catchStopSignals caught their default action again: for a child process,
// which a signal must end as it would have.
void restoreStopSignals();
// "SIGINT", "SIGTERM", "SIGHUP", or "signal N" for another.
std::string signalName(int signalNumber);
// Flushes standard output and error and ends the program by the signal that asked it to stop,
// as its default action does, so that the shell and a batch system see which one (128 + N).
// Returns when no signal asked it to stop.
void endByStopSignal();
