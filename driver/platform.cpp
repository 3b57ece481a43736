#include "driver/platform.h"

#include <sched.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstddef>
#include <iostream>
#include <iterator>
#include <locale>
#include <thread>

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

}  // namespace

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

bool waitForKeyPress() {
  if (!isatty(STDIN_FILENO)) return false;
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

double elapsedMilliseconds() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - programStart)
      .count();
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

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool standardOutputSharesTheTerminal() {
  if (!standardErrorIsTerminal() || !isatty(STDOUT_FILENO)) return false;
  struct stat output {};
  struct stat errors {};
  if (fstat(STDOUT_FILENO, &output) != 0 || fstat(STDERR_FILENO, &errors) != 0) return false;
  return output.st_rdev == errors.st_rdev;
}
