/*
 * Turns the topology file that a configuration names into a network the sweep can walk, and
 * reports on it. Control enters through attachNetwork, which has loadSweepNetwork read the file,
 * check it and settle its missing capacities, and then has sweptConfig collapse the levels to the
 * file's own figures. A refusal at any of these steps travels up as the return value and leaves
 * the caller's configuration as it was, while remarks that do not stop the run go to the warnings
 * stream. The settings printout works on the network once it is loaded.
 */
#include "sweep/sweep_network.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "sweep/classic_text.h"
#include "sweep/sha256.h"

namespace {

// The median of `values` (not empty): the mean of the middle two of an even count.
double median(std::vector<double> values) {
  // The vector came by value, so sorting it leaves the caller's order alone. For 3000, 1000, 8000,
  // 2000 the sorted copy has middle = 2, and the result is (2000 + 3000) / 2 = 2500.
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  if (values.size() % 2 == 1) return values[middle];
  return (values[middle - 1] + values[middle]) / 2.0;
}

// Says what the links without capacity get, beside the range the file's capacities span: drawn
// ones of 10 to 100 beside a file's 1000 to 15000 carry a tenth of the traffic meant. Sets the
// fill of Missing_capacity median; refused when the file cannot be used.
Checked<> fillMissingCapacities(const ExperimentConfig& config, SweepNetwork& network,
                                std::ostream& warnings) {
  const std::vector<TopologyLink>& links = network.topology.links;
  std::vector<double> given;
  for (const TopologyLink& link : links) {
    if (link.capacity) given.push_back(*link.capacity);
  }
  const std::size_t missing = links.size() - given.size();
  if (missing == 0) return {};
  const std::string counted = classicText(network.name, ": ", missing, " of ", links.size(),
                                          " directed links have no capacity in the file");
  // Tested before it matters whether other links have capacities: one link without is enough to
  // refuse the file.
  if (config.Missing_capacity == MissingCapacity::refuse) {
    return refuse(Failure::refused,
                  classicText(counted, ", and Missing_capacity refuse refuses such a file (drawn ",
                              "draws theirs in Capacity's range, median gives them the median ",
                              "of the file's capacities)"));
  }
  // Has to come before the range and the median below: with no capacity at all, minmax_element
  // would return the end iterator, which must not be dereferenced, and median needs at least one
  // value.
  if (given.empty()) {
    if (config.Missing_capacity == MissingCapacity::median) {
      return refuse(Failure::refused,
                    classicText(counted, ", and none has one: Missing_capacity median has no ",
                                "median to give them"));
    }
    warnings << classicText(counted, ": theirs are drawn in Capacity's range, ",
                            config.Capacity.min, " to ", config.Capacity.max)
             << std::endl;
    return {};
  }
  // These are iterators into given, so given must stay unchanged until fileRange is built. The
  // median call in between sorts its own copy.
  const auto [lowest, highest] = std::minmax_element(given.begin(), given.end());
  const double middle = median(given);
  const std::string fileRange = classicText("the file's ", given.size(), " capacities range from ",
                                            *lowest, " to ", *highest);
  if (config.Missing_capacity == MissingCapacity::median) {
    // walkSweep later passes this value to fileNetworkCapacities. On the other paths it stays
    // empty, which leaves the links to a draw.
    network.missingCapacity = middle;
    warnings << classicText(counted, ": they get the median of the file's capacities, ", middle,
                            " (Missing_capacity median); ", fileRange)
             << std::endl;
    return {};
  }
  warnings << classicText(counted, ": theirs are drawn in Capacity's range, ",
                          config.Capacity.min, " to ", config.Capacity.max, ", while ", fileRange,
                          " (Missing_capacity median gives them the file's median, ", middle,
                          "; refuse refuses the file)")
           << std::endl;
  return {};
}

}  // namespace

Checked<SweepNetwork> loadSweepNetwork(const ExperimentConfig& config,
                                       const std::filesystem::path& configFolder,
                                       std::ostream& warnings) {
  // The normalisation works on the text of the path alone and never asks the file system: folder
  // runs with key ../nets/a.txt becomes nets/a.txt.
  const std::filesystem::path path = (configFolder / config.Topology).lexically_normal();
  SweepNetwork network;
  network.name = path.string();
  std::string bytes;
  TopologyReading reading = readTopologyFile(network.name, network.name, &bytes);
  if (!reading.ok()) return refuse(Failure::refused, reading.error);
  if (config.Demands && reading.topology.demands.empty()) {
    return refuse(Failure::refused,
                  classicText(network.name, ": Demands 1 takes the goals from the file's ",
                              "demands, but it has none (only the native format has a DEMANDS ",
                              "section)"));
  }
  // Passed on only after the demands check, so a file refused there gives its refusal without
  // these lines.
  for (const std::string& warning : reading.topology.warnings) warnings << warning << std::endl;
  // The hash is taken over the bytes from the same reading that was parsed. Opening the file again
  // could hash other contents if it changed in between.
  network.checksum = sha256Hex(bytes);
  network.topology = std::move(reading.topology);
  // Must follow the move above, since it counts the links in network.topology.
  Checked<> filled = fillMissingCapacities(config, network, warnings);
  if (!filled) return std::move(filled).refusal();
  return network;
}

ExperimentConfig sweptConfig(const ExperimentConfig& config, SweepNetwork network) {
  ExperimentConfig swept = config;
  // Held as a shared pointer to const, so copies of the configuration share one network and none
  // can change it under another.
  swept.network = std::make_shared<const SweepNetwork>(std::move(network));
  const SweepNetwork& attached = *swept.network;
  const std::uint32_t nodes = attached.topology.nodeCount();
  const double density = attached.topology.density();
  // Start and end are equal, so the level has one value: 14 nodes give {14, 14, 1}.
  swept.Nodes = {nodes, nodes, 1};
  swept.Dense = {density, density, 1.0};
  if (config.Demands) {
    // walkNetwork copies goalCount goals out of an array sized by the demands, so this level must
    // equal their number. It also makes the capacity scale depend on the goal size alone: with 4
    // demands, Goals_size from 5 to 10 and Cap_increase 2, goalsBase is 20 and increaseRate 2 /
    // (40 / 20) = 1, so size 10 scales by 40 / 20 * 1 + 1 = 3.
    const auto demands = static_cast<std::uint32_t>(attached.topology.demands.size());
    swept.Goals_num = {demands, demands, 1};
  }
  return swept;
}

Checked<> attachNetwork(ExperimentConfig& config, const std::filesystem::path& configFolder,
                        std::ostream& warnings) {
  if (config.Topology.empty()) {
    if (config.Demands) {
      // A run without a file keeps the rows it always had.
      warnings << "config.txt: Demands 1 takes the goals from the Topology file's demands, but "
                  "no file is named: the goals are drawn as without it"
               << std::endl;
    }
    if (config.Missing_capacity != MissingCapacity::drawn) {
      warnings << "config.txt: Missing_capacity " << config.Missing_capacity
               << " is for the links of a Topology file without capacity, but no file is "
                  "named: it changes nothing"
               << std::endl;
    }
    return {};
  }
  Checked<SweepNetwork> network = loadSweepNetwork(config, configFolder, warnings);
  if (!network) return std::move(network).refusal();
  // Reached only with a loaded network. sweptConfig builds a full copy before the assignment
  // replaces the configuration it was copied from.
  config = sweptConfig(config, std::move(*network));
  return {};
}

void printNetworkSettings(std::ostream& console, const SweepNetwork& network,
                          const ExperimentConfig& config) {
  const TopologyFile& topology = network.topology;
  std::size_t given = 0;
  // Counts what the file itself gave. Links filled with the median do not count, because that
  // value is kept apart in missingCapacity and the links stay empty.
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
