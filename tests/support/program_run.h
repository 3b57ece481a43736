#pragma once
// Starting a built program of the project as the program tests do: in a working directory of
// the test's own, standard input from /dev/null (so netsweep does not wait for a key), standard
// output and standard error to files or to /dev/null, and limits on the process where a test
// asks for them.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scratch_directory.h"

struct ProgramLaunch {
  std::filesystem::path program{};
  std::filesystem::path directory{};  // the working directory
  std::vector<std::string> arguments{};
  std::filesystem::path consoleFile{};  // standard output; empty: /dev/null; a device is
                                        // written, not read back
  std::filesystem::path errorsFile{};   // standard error; empty: /dev/null
  rlim_t fileSizeLimit = RLIM_INFINITY;  // as ulimit -f sets it, SIGXFSZ included
  rlim_t addressSpaceLimit = RLIM_INFINITY;
};

struct ProgramRun {
  int exitCode;  // -signal when a signal ended it
  std::string console;
  std::string errors;
};

inline pid_t startProgram(const ProgramLaunch& launch) {
  // Everything the child needs is made before the fork.
  const std::string program = launch.program.string();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : launch.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  const auto outputPath = [](const std::filesystem::path& file) {
    return file.empty() ? std::string("/dev/null") : file.string();
  };
  const std::string consolePath = outputPath(launch.consoleFile);
  const std::string errorsPath = outputPath(launch.errorsFile);

  const pid_t child = fork();
  if (child == 0) {
    if (chdir(launch.directory.c_str()) != 0) _exit(126);
    dup2(open("/dev/null", O_RDONLY), 0);
    dup2(open(consolePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    if (launch.fileSizeLimit != RLIM_INFINITY) {
      const rlimit limit{launch.fileSizeLimit, launch.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (launch.addressSpaceLimit != RLIM_INFINITY) {
      const rlimit limit{launch.addressSpaceLimit, launch.addressSpaceLimit};
      setrlimit(RLIMIT_AS, &limit);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return child;
}

// The exit status of a waitpid status, or minus the signal that ended the program.
inline int exitCodeOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Waits for a started program and reads what it wrote to its console and errors files.
inline ProgramRun finishProgram(const ProgramLaunch& launch, pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  // Only a file of the test's own is read back: a device such as /dev/full has no content.
  const auto written = [](const std::filesystem::path& file) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(file, ignored) ? readFile(file) : std::string();
  };
  return {exitCodeOf(status), written(launch.consoleFile), written(launch.errorsFile)};
}

inline ProgramRun runProgram(const ProgramLaunch& launch) {
  return finishProgram(launch, startProgram(launch));
}
