#pragma once
// The network a Topology key names. Read once before the sweep, it replaces the random network
// of every (N, Dense) pass: the Nodes and Dense levels make one pass with the file's node count
// and density, and with Demands 1 the Goals_num level makes one pass with the file's demands.
// Without a Topology key nothing here is used and the sweep is the random one.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "sweep/checked.h"
#include "sweep/experiment_config.h"
#include "instance/network_file.h"
#include "instance/topology_file.h"

struct SweepNetwork {
  std::string name;      // the path as messages show it: config.txt's folder joined with the key
  std::string checksum;  // SHA-256 of the file's bytes, in hexadecimal
  TopologyFile topology;
  // What every link without a capacity in the file gets in place of a draw (Missing_capacity
  // median); none: drawn.
  std::optional<double> missingCapacity;
};

// Reads the file that config.Topology names, relative to `configFolder` (an absolute path stays
// as it is), and says its warnings on `warnings`, with one for links without capacity that names
// the file's range of capacities and what those links get (Missing_capacity). Refused, with one
// line naming the file and what is wrong, when it cannot be read, is malformed, has no demands
// under Demands 1, or has links without capacity that Missing_capacity cannot fill (refuse, or
// median of a file that gives none).
Checked<SweepNetwork> loadSweepNetwork(const ExperimentConfig& config,
                                       const std::filesystem::path& configFolder,
                                       std::ostream& warnings);

// The configuration the sweep walks on the file's network: `config` with the network attached,
// Nodes (N, N, 1), Dense (d, d, 1) and, under Demands 1, Goals_num (D, D, 1) for the D demands.
// So the case lines, the rows, the case count and the capacity scale (1 + Cap_increase S /
// Goals_size.end under Demands 1) follow from the levels as for a random sweep.
ExperimentConfig sweptConfig(const ExperimentConfig& config, SweepNetwork network);

// Where config.txt names a Topology file, reads it relative to `configFolder` and makes `config`
// its sweptConfig; says the file's warnings, and a Demands 1 without a file, on `warnings`.
// Refused as loadSweepNetwork refuses the file, the line not yet said; otherwise `config` may run
// (also without a file, when it stays as it is).
Checked<> attachNetwork(ExperimentConfig& config, const std::filesystem::path& configFolder,
                        std::ostream& warnings);

// The settings lines that name the file, printed after the seven of every run.
void printNetworkSettings(std::ostream& console, const SweepNetwork& network,
                          const ExperimentConfig& config);
