#include "sweep/sweep_network.h"

#include <memory>
#include <utility>

#include "sweep/classic_text.h"
#include "sweep/sha256.h"

std::optional<SweepNetwork> loadSweepNetwork(const ExperimentConfig& config,
                                             const std::filesystem::path& configFolder,
                                             std::ostream& warnings, std::string& error) {
  const std::filesystem::path path = (configFolder / config.Topology).lexically_normal();
  SweepNetwork network;
  network.name = path.string();
  std::string bytes;
  TopologyReading reading = readTopologyFile(network.name, network.name, &bytes);
  if (!reading.ok()) {
    error = reading.error;
    return std::nullopt;
  }
  if (config.Demands && reading.topology.demands.empty()) {
    error = classicText(network.name, ": Demands 1 takes the goals from the file's demands, but ",
                        "it has none (only the native format has a DEMANDS section)");
    return std::nullopt;
  }
  for (const std::string& warning : reading.topology.warnings) warnings << warning << std::endl;
  network.checksum = sha256Hex(bytes);
  network.topology = std::move(reading.topology);
  return network;
}

ExperimentConfig sweptConfig(const ExperimentConfig& config, SweepNetwork network) {
  ExperimentConfig swept = config;
  swept.network = std::make_shared<const SweepNetwork>(std::move(network));
  const SweepNetwork& attached = *swept.network;
  const std::uint32_t nodes = attached.topology.nodeCount();
  const double density = attached.topology.density();
  swept.Nodes = {nodes, nodes, 1};
  swept.Dense = {density, density, 1.0};
  if (config.Demands) {
    const auto demands = static_cast<std::uint32_t>(attached.topology.demands.size());
    swept.Goals_num = {demands, demands, 1};
  }
  return swept;
}

std::string attachNetwork(ExperimentConfig& config, const std::filesystem::path& configFolder,
                          std::ostream& warnings) {
  if (config.Topology.empty()) {
    if (config.Demands) {
      // A run without a file keeps the rows it always had.
      warnings << "config.txt: Demands 1 takes the goals from the Topology file's demands, but "
                  "no file is named: the goals are drawn as without it"
               << std::endl;
    }
    return {};
  }
  std::string error;
  std::optional<SweepNetwork> network = loadSweepNetwork(config, configFolder, warnings, error);
  if (!network) return error;
  config = sweptConfig(config, std::move(*network));
  return {};
}

void printNetworkSettings(std::ostream& console, const SweepNetwork& network,
                          const ExperimentConfig& config) {
  const TopologyFile& topology = network.topology;
  std::size_t given = 0;
  for (const TopologyLink& link : topology.links) given += link.capacity ? 1 : 0;
  console << classicText("Topology: ", network.name, " (", topology.nodeCount(), " nodes, ",
                         topology.links.size(), " directed links, ", given,
                         " with capacities from the file; sha256 ", network.checksum, ")")
          << std::endl;
  if (config.Demands) {
    console << classicText("Demands: the file's ", topology.demands.size(),
                           " demands are the goals, scaled to add up to G x S; Goals_num makes "
                           "one pass")
            << std::endl;
  }
}
