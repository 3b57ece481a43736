#include "sweep/platform.h"

#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <locale>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::chrono::steady_clock::time_point programStart = std::chrono::steady_clock::now();

// The terminal as it was before the wait, for a signal that ends the program during the wait.
termios terminalBeforeWait;
volatile std::sig_atomic_t terminalChanged = 0;

constexpr int signalsDuringWait[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

extern "C" void restoreTerminalAndResignal(int signalNumber) {
  if (terminalChanged) tcsetattr(STDIN_FILENO, TCSANOW, &terminalBeforeWait);
  // Let the signal do what it would have done without us: the default action.
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  sigaction(signalNumber, &defaultAction, nullptr);
  raise(signalNumber);
}

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile std::sig_atomic_t receivedStopSignal = 0;
bool stopSignalCaught[std::size(stopSignals)] = {};
// Made before the handler is installed: a handler may only write what is ready.
char stopNotices[std::size(stopSignals)][192];
std::size_t stopNoticeLengths[std::size(stopSignals)];

extern "C" void noteStopSignal(int signalNumber) {
  if (receivedStopSignal != 0) {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(signalNumber, &defaultAction, nullptr);
    raise(signalNumber);
    return;
  }
  receivedStopSignal = signalNumber;
  for (std::size_t i = 0; i < std::size(stopSignals); ++i) {
    if (stopSignals[i] != signalNumber) continue;
    [[maybe_unused]] const ssize_t written =
        write(STDERR_FILENO, stopNotices[i], stopNoticeLengths[i]);
  }
}

}  // namespace

std::string signalName(int signalNumber) {
  switch (signalNumber) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signalNumber);
  }
}

void catchStopSignals(const char* programName) {
  for (std::size_t i = 0; i < std::size(stopSignals); ++i) {
    const std::string notice = std::string("\n") + programName + ": " +
                               signalName(stopSignals[i]) +
                               ": stopping once the work under way ends; send it again to stop "
                               "at once\n";
    stopNoticeLengths[i] = std::min(notice.size(), sizeof stopNotices[i]);
    std::memcpy(stopNotices[i], notice.data(), stopNoticeLengths[i]);
  }
  struct sigaction noting {};
  noting.sa_handler = noteStopSignal;
  sigemptyset(&noting.sa_mask);
  for (const int signalNumber : stopSignals) sigaddset(&noting.sa_mask, signalNumber);
  // Writes and waits under way go on: the sweep looks at the signal between its cases.
  noting.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(stopSignals); ++i) {
    // An ignored signal stays ignored: nohup ignores SIGHUP, a shell SIGINT for a background job.
    struct sigaction current {};
    if (sigaction(stopSignals[i], nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
      continue;
    }
    stopSignalCaught[i] = sigaction(stopSignals[i], &noting, nullptr) == 0;
  }
}

void restoreStopSignals() {
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  for (std::size_t i = 0; i < std::size(stopSignals); ++i) {
    if (stopSignalCaught[i]) sigaction(stopSignals[i], &defaultAction, nullptr);
    stopSignalCaught[i] = false;
  }
}

int stopSignal() { return receivedStopSignal; }

void endByStopSignal() {
  const int signalNumber = receivedStopSignal;
  if (signalNumber == 0) return;
  std::cout.flush();
  std::cerr.flush();
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  sigaction(signalNumber, &defaultAction, nullptr);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  sigaddset(&unblocked, signalNumber);
  pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
  raise(signalNumber);
}

std::string selectRussianLocale() {
  std::string selected;
  for (const char* name : {"RUS", "ru_RU.UTF-8", "ru_RU.utf8", "ru_RU", "russian"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      selected = name;
      break;
    }
  }
  std::cout.imbue(std::locale::classic());
  std::cerr.imbue(std::locale::classic());
  std::clog.imbue(std::locale::classic());
  return selected;
}

bool waitsForKey(bool inputIsTerminal, pid_t terminalForegroundGroup, pid_t ownGroup) {
  return inputIsTerminal && terminalForegroundGroup == ownGroup;
}

bool waitForKeyPress() {
  const bool inputIsTerminal = isatty(STDIN_FILENO) == 1;
  if (!waitsForKey(inputIsTerminal, inputIsTerminal ? tcgetpgrp(STDIN_FILENO) : -1, getpgrp())) {
    return false;
  }
  termios original;
  if (tcgetattr(STDIN_FILENO, &original) != 0) return false;

  terminalBeforeWait = original;
  struct sigaction restoring {};
  restoring.sa_handler = restoreTerminalAndResignal;
  sigemptyset(&restoring.sa_mask);
  struct sigaction previous[std::size(signalsDuringWait)];
  for (std::size_t i = 0; i < std::size(signalsDuringWait); ++i) {
    sigaction(signalsDuringWait[i], &restoring, &previous[i]);
  }

  // One byte, as soon as it is typed, without echo.
  termios singleKey = original;
  singleKey.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  singleKey.c_cc[VMIN] = 1;
  singleKey.c_cc[VTIME] = 0;
  terminalChanged = 1;
  tcsetattr(STDIN_FILENO, TCSANOW, &singleKey);
  // Only now: a key typed as soon as the prompt shows is taken at once.
  std::cerr << "Press any key to continue . . ." << std::flush;
  char key;
  ssize_t got;
  do {
    got = read(STDIN_FILENO, &key, 1);
  } while (got < 0 && errno == EINTR);
  // The rest of a multi-byte key (arrows, function keys) must not reach the shell afterwards.
  tcflush(STDIN_FILENO, TCIFLUSH);
  tcsetattr(STDIN_FILENO, TCSANOW, &original);
  terminalChanged = 0;

  for (std::size_t i = 0; i < std::size(signalsDuringWait); ++i) {
    sigaction(signalsDuringWait[i], &previous[i], nullptr);
  }
  std::cerr << std::endl;
  return true;
}

void failWritesPastFileSizeLimit() { std::signal(SIGXFSZ, SIG_IGN); }

void keepFreedMemoryForTheNextCase() {
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
}

double elapsedMilliseconds() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - programStart)
      .count();
}

std::string utcNowText(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  if (std::strftime(text, sizeof text, format, &utc) == 0) return {};
  return text;
}

std::string hostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
}

unsigned availableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) {
    const int count = CPU_COUNT(&cores);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // More processors than a cpu_set_t holds, or no affinity to read.
  const unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? all : 1;
}

std::uint64_t physicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

namespace {

// A limit file's value: a byte count, or "max" (v2) for none. v1 writes "no limit" as a huge
// count near 2^63, which the physical memory then undercuts.
std::uint64_t readLimitFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!std::getline(in, text)) return 0;
  std::uint64_t bytes = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return bytes;
}

// 0 stands for no limit.
void keepSmaller(std::uint64_t& smallest, std::uint64_t limit) {
  if (limit != 0 && (smallest == 0 || limit < smallest)) smallest = limit;
}

// The smallest limit in `fileName` of the group at `groupPath` under `hierarchy` and of every
// group above it up to the hierarchy's root; 0 for none. A group that a container does not show
// is skipped: its limit, if any, appears in a group above.
std::uint64_t smallestLimitUpwards(const std::filesystem::path& hierarchy,
                                   const std::string& groupPath, const char* fileName) {
  std::uint64_t smallest = 0;
  std::filesystem::path group = std::filesystem::path(groupPath).relative_path();
  for (;;) {
    keepSmaller(smallest, readLimitFile(hierarchy / group / fileName));
    if (group.empty()) return smallest;
    group = group.parent_path();
  }
}

}  // namespace

std::uint64_t controlGroupMemoryLimit(const std::filesystem::path& root) {
  std::ifstream groups(root / "proc/self/cgroup");
  const std::filesystem::path mounts = root / "sys/fs/cgroup";
  std::uint64_t smallest = 0;
  // Lines "hierarchy-id:controllers:path": "0::path" for v2, "4:memory:path" for v1's memory
  // controller, which may share its line with others ("4:cpu,memory:path").
  for (std::string line; std::getline(groups, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      keepSmaller(smallest, smallestLimitUpwards(mounts, path, "memory.max"));
      continue;
    }
    std::istringstream names(controllers);
    for (std::string name; std::getline(names, name, ',');) {
      if (name == "memory") {
        keepSmaller(smallest,
                    smallestLimitUpwards(mounts / "memory", path, "memory.limit_in_bytes"));
      }
    }
  }
  return smallest;
}

namespace {

// Passes everything to standard output's own buffer and keeps the reason of its first failure,
// taken from errno right after the failing call, before anything else can change it.
class WriteFailureWatch final : public std::streambuf {
 public:
  explicit WriteFailureWatch(std::streambuf* target) : target_(target) {}
  const std::string& failure() const { return failure_; }

 protected:
  int_type overflow(int_type character) override {
    if (traits_type::eq_int_type(character, traits_type::eof())) {
      return traits_type::not_eof(character);
    }
    errno = 0;
    const int_type result = target_->sputc(traits_type::to_char_type(character));
    if (traits_type::eq_int_type(result, traits_type::eof())) keepFailure();
    return result;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    errno = 0;
    const std::streamsize written = target_->sputn(text, count);
    if (written != count) keepFailure();
    return written;
  }
  int sync() override {
    errno = 0;
    const int result = target_->pubsync();
    if (result != 0) keepFailure();
    return result;
  }

 private:
  void keepFailure() {
    if (failure_.empty()) failure_ = errno != 0 ? std::strerror(errno) : "the write failed";
  }

  std::streambuf* target_;
  std::string failure_;
};

WriteFailureWatch* standardOutputWatch = nullptr;

}  // namespace

void watchStandardOutput() {
  if (standardOutputWatch != nullptr) return;
  // It lives as long as std::cout may be written, to the program's very end.
  standardOutputWatch = new WriteFailureWatch(std::cout.rdbuf());
  std::cout.rdbuf(standardOutputWatch);
}

std::string standardOutputFailure() {
  if (standardOutputWatch != nullptr && !standardOutputWatch->failure().empty()) {
    return standardOutputWatch->failure();
  }
  return std::cout.fail() ? "the write failed" : "";
}

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool standardOutputSharesTheTerminal() {
  if (!standardErrorIsTerminal() || !isatty(STDOUT_FILENO)) return false;
  struct stat output {};
  struct stat errors {};
  if (fstat(STDOUT_FILENO, &output) != 0 || fstat(STDERR_FILENO, &errors) != 0) return false;
  return output.st_rdev == errors.st_rdev;
}

unsigned workerThreadCount(std::uint32_t threadsKey) {
  if (threadsKey != 0) return threadsKey;
  return availableCores();
}
