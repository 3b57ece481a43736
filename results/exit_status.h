#pragma once
// The exit statuses of netsweep and netsweep-merge, and what each means, as --help tells it.

#include "sweep/checked.h"

enum ExitStatus : int {
  exitSuccess = 0,
  exitIoFailure = 1,      // the folder is in use, "test_db.txt" or its store could not be
                          // created, read or written, or the worker threads could not be started
  exitConfigRefused = 2,  // the configuration cannot run, or "test_db.txt" cannot be resumed;
                          // nothing was started
  exitOutOfMemory = 3,    // an allocation failed during the sweep
};

// The one place that turns a refusal's kind into the status netsweep and netsweep-merge exit with.
constexpr ExitStatus exitStatusFor(Failure kind) {
  switch (kind) {
    case Failure::refused:
      return exitConfigRefused;
    case Failure::io:
      return exitIoFailure;
    case Failure::outOfMemory:
      return exitOutOfMemory;
  }
  return exitIoFailure;
}

struct ExitStatusMeaning {
  ExitStatus status;
  const char* meaning;
};

// Every status, in order, with one sentence for the help text.
inline constexpr ExitStatusMeaning exitStatusMeanings[] = {
    {exitSuccess, "the sweep finished, or --dry-run printed its report"},
    {exitIoFailure,
     "another run, merge or validation holds the folder (nothing was touched), test_db.txt or "
     "test_db.sqlite could not be created, read or written, standard output "
     "could not be written, or the worker threads could not be started; both files keep the "
     "same complete cases"},
    {exitConfigRefused,
     "an argument or config.txt was refused (or test_db.txt cannot be resumed, or "
     "test_db.sqlite is no results store) before anything ran; the message names the "
     "argument, or the file, key and why"},
    {exitOutOfMemory, "memory ran out during the sweep; the rows already written are complete"},
};

// The same for netsweep-merge.
inline constexpr ExitStatusMeaning mergeExitStatusMeanings[] = {
    {exitSuccess, "OUTPUT was written"},
    {exitIoFailure,
     "a folder is in use by a run, or a file could not be read or written; OUTPUT was not "
     "written"},
    {exitConfigRefused,
     "the arguments or the shards were refused (the message names the folder, the file and the "
     "problem); nothing was written"},
    {exitOutOfMemory, "memory ran out; nothing was written"},
};
