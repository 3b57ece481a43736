/*
 * Reads the network file a sweep can run on and fits the sweep's settings to it. loadSweepNetwork
 * yields the parsed topology with its name and checksum, or an error text. sweptConfig then
 * narrows the ranges to that network, and printNetworkSettings reports what was loaded.
 */
#include "driver/sweep_network.h"

#include "driver/classic_text.h"
#include "driver/sha256.h"

std::optional<SweepNetwork> loadSweepNetwork(const ExperimentConfig& config,
                                             const std::filesystem::path& configFolder,
                                             std::ostream& warnings, std::string& error) {
  // An absolute Topology replaces the folder, a relative one is joined to it: folder cfg with
  // ../nets/a.txt gives nets/a.txt. The path is tidied as text, without looking at the disk.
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
  // Hashes the bytes handed back by the reading above, so no second read can see a file that has
  // changed since.
  network.checksum = sha256Hex(bytes);
  network.topology = std::move(reading.topology);
  return network;
}

ExperimentConfig sweptConfig(const ExperimentConfig& config, const SweepNetwork& network) {
  ExperimentConfig swept = config;
  const std::uint32_t nodes = network.topology.nodeCount();
  const double density = network.topology.density();
  // With beg equal to end and a step above 0, the walker's loop makes one pass: 20 nodes give 20,
  // then 21 ends it. A step of 0 would repeat the pass for ever.
  swept.Nodes = {nodes, nodes, 1};
  swept.Dense = {density, density, 1.0};
  if (config.Demands) {
    const auto demands = static_cast<std::uint32_t>(network.topology.demands.size());
    swept.Goals_num = {demands, demands, 1};
  }
  return swept;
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
