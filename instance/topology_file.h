#pragma once
// Real networks read from a file: the network design library's native text format (sections
// NODES, LINKS, DEMANDS) and GraphML as the topology zoo writes it. Both give the same record: the
// nodes in file order, directed links with their capacity where the file gives one, and demands.
// network_file.h reads a file in either format; this header holds the record and the rules both
// readers share.
//
// What the readers make of a file, in the same way for both formats:
// - Nodes are numbered 0, 1, ... in the order the file names them; a node named twice is an
//   error. A node without any link is kept (it counts in the node count and the density) and
//   said: random goals never start or end there, since it reaches nothing.
// - An undirected link (every link of the native format, a GraphML edge of an undirected graph)
//   becomes two directed links, one each way, with the same capacity.
// - A link from a node to itself is left out and said.
// - Links repeated between the same two nodes (parallel links) are merged into one whose
//   capacity is the sum of theirs, as the traffic can use all of them, and said; a repeated link
//   without capacity adds none. The merged link keeps the place of the first.
// - Capacities are in Mbit/s, the unit the queueing models take. Native format: a link's
//   pre-installed capacity, taken to be in Mbit/s (the format leaves the unit to the file's
//   author); a pre-installed capacity of 0 means nothing is installed, and the link has no
//   capacity here (its module capacities are offers to buy, not what the network has). GraphML:
//   an edge's LinkSpeedRaw (bit/s) or else its LinkSpeed with LinkSpeedUnits (K, M, G or T).
//   A link without capacity (or with 0) has none in the record: the caller decides what it gets
//   and says it (the sweep, as Missing_capacity says).
// - Demands (native format only) run from source to target as written; demands repeated between
//   the same source and target are summed, a demand of a node to itself or of value 0 is left
//   out, each said. A demand whose target no link path reaches is kept and said.
// - An unknown node named by a link or demand, a number that does not read, a negative or
//   non-finite capacity or demand, or any structure the reader does not know is an error naming
//   the file, the line and what is wrong; nothing of the file is used then. GraphML's LinkSpeed
//   and LinkSpeedUnits are free text: a pair that is no speed is said, and gives no capacity.
//
// Limits: at most largestTopologyNodes nodes (the dense N x N tables of a case must stay below
// 2^32 cells) and files of at most largestTopologyBytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct TopologyLink {
  std::uint32_t from;
  std::uint32_t to;
  std::optional<double> capacity;  // Mbit/s; absent where the file gives none

  friend bool operator==(const TopologyLink&, const TopologyLink&) = default;
};

struct TopologyDemand {
  std::uint32_t source;
  std::uint32_t target;
  double value;  // in the file's units, above 0

  friend bool operator==(const TopologyDemand&, const TopologyDemand&) = default;
};

struct TopologyFile {
  std::vector<std::string> nodeNames;   // node i is nodeNames[i], in file order
  std::vector<TopologyLink> links;      // directed, distinct pairs, never from a node to itself
  std::vector<TopologyDemand> demands;  // distinct (source, target) pairs, source != target
  std::vector<std::string> warnings;    // one line each: "FILE:LINE: what was done and why"

  std::uint32_t nodeCount() const { return static_cast<std::uint32_t>(nodeNames.size()); }
  // Directed links / (N (N - 1)); 0 below two nodes.
  double density() const;
};

struct TopologyReading {
  TopologyFile topology;
  std::string error;  // "FILE:LINE: what is wrong"; empty when the file was read

  bool ok() const { return error.empty(); }
};

constexpr std::uint32_t largestTopologyNodes = 65535;
constexpr std::size_t largestTopologyBytes = std::size_t{256} * 1024 * 1024;

// A finite number in decimal or exponent notation, "." as the decimal point, the whole token.
std::optional<double> readTopologyNumber(std::string_view token);

// `text` in double quotes, as messages show a token.
std::string quotedName(std::string_view text);

// Collects what a reader finds, in file order, and applies the rules above that both formats
// share, and keeps the warnings and the error of the file.
class TopologyBuilder {
 public:
  explicit TopologyBuilder(std::string_view fileName);

  std::string_view fileName() const { return fileName_; }
  // "FILE:LINE: text", or "FILE: text" for line 0.
  std::string message(std::size_t line, std::string_view text) const;

  // False when the name is already a node (nothing is added).
  bool addNode(std::string name, std::size_t line);
  std::optional<std::uint32_t> findNode(std::string_view name) const;
  std::size_t nodeCount() const { return topology_.nodeNames.size(); }
  // The line that named the node.
  std::size_t nodeLine(std::uint32_t node) const { return nodeLines_[node]; }
  const std::string& nodeName(std::uint32_t node) const { return topology_.nodeNames[node]; }

  // The link from -> to, and the one back when bothWays; `label` names it in warnings.
  void addLink(std::uint32_t from, std::uint32_t to, std::optional<double> capacity,
               bool bothWays, std::size_t line, std::string_view label);
  void addDemand(std::uint32_t source, std::uint32_t target, double value, std::size_t line,
                 std::string_view label);
  // Says that a link's capacity was given in a form that is not read.
  void capacityNotRead(std::size_t line, std::string_view text) {
    warn(Said::unreadCapacity, line, text);
  }

  // Records what is wrong with the file, at `line` (0: the whole file); returns false, for the
  // reader to stop with.
  bool fail(std::size_t line, std::string_view text);
  // When `read`: adds the warnings about the whole network and hands the record over; otherwise
  // the error recorded by fail.
  TopologyReading result(bool read);

 private:
  enum class Said {
    selfLoop,
    parallelLink,
    demandLeftOut,
    repeatedDemand,
    unreachedDemand,
    unreadCapacity,
    count
  };
  // Says the first few of a kind one by one and counts the rest, summed up by result().
  void warn(Said kind, std::size_t line, std::string_view text);
  // The warnings said once the whole file is read, after those said line by line.
  void warnOfUnreachedDemands();
  void warnOfIsolatedNodes();

  std::string fileName_;
  std::string error_;
  TopologyFile topology_;
  std::vector<std::size_t> nodeLines_;
  std::unordered_map<std::string, std::uint32_t> nodeIndex_;
  std::unordered_map<std::uint64_t, std::size_t> linkIndex_;    // from << 32 | to -> links
  std::vector<std::size_t> linkLines_;
  std::unordered_map<std::uint64_t, std::size_t> demandIndex_;  // same key -> demands
  std::vector<std::size_t> demandLines_;
  std::size_t said_[static_cast<std::size_t>(Said::count)] = {};
};
