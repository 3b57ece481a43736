#pragma once
// The command line of netsweep-validate.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "routings/routing_names.h"
#include "validation/case_simulation.h"
#include "validation/run_folder.h"

struct ValidatorOptions {
  CaseChoice choice;
  ReplicationSettings replication;
  std::optional<std::uint32_t> threads;  // the configuration's Threads when absent
  std::filesystem::path output = ".";
  std::optional<RoutingName> routing;  // --routing: a baseline's loading, not the optimizer's
  bool help = false;     // --help: the usage, and nothing run
  bool version = false;  // --version: "netsweep-validate " and the version, and nothing run
};

// Throws std::invalid_argument with a message naming the option and its value. Of --help and
// --version only the first given is set.
ValidatorOptions parseValidatorOptions(const std::vector<std::string>& arguments);

// The text of --help.
std::string validatorUsage();
