/*
 * Turns the nodes, links and demands that a reader reports into one topology record, merging
 * repeats and collecting warnings on the way. Links and demands refer to nodes by index, so their
 * nodes have to be added before them. Hash maps lead from a name or a node pair to a position in
 * the record's vectors, and vectors of line numbers grow in step with those so that messages can
 * point back into the file. A last call to result() adds the warnings about the whole network and
 * moves the record out, which ends the builder's use.
 */
#include "instance/topology_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>

double TopologyFile::density() const {
  const double nodes = static_cast<double>(nodeNames.size());
  if (nodeNames.size() < 2) return 0.0;
  // Multiplying as doubles keeps N * (N - 1) clear of integer overflow. Four nodes with 6 directed
  // links give 6 / 12 = 0.5.
  return static_cast<double>(links.size()) / (nodes * (nodes - 1.0));
}

namespace {

// Warnings of one kind said one by one; the rest are counted.
constexpr std::size_t listedWarnings = 10;

std::uint64_t pairKey(std::uint32_t from, std::uint32_t to) {
  // Widening before the shift matters, as shifting a 32-bit value by 32 is undefined. 1 -> 2 gives
  // 4294967298 and 2 -> 1 gives 8589934593, so the two directions never share a key.
  return (static_cast<std::uint64_t>(from) << 32) | to;
}

// The root of a union-find forest, halving the path on the way.
std::uint32_t componentOf(std::vector<std::uint32_t>& parent, std::uint32_t node) {
  while (parent[node] != node) {
    // For the chain 3 -> 2 -> 1 -> 0, a look-up of 3 hangs 3 under 1, steps to 1 and ends at 0,
    // which leaves a shorter way for the next look-up.
    parent[node] = parent[parent[node]];
    node = parent[node];
  }
  return node;
}

}  // namespace

std::optional<double> readTopologyNumber(std::string_view token) {
  // std::from_chars takes a leading minus but no plus, so one plus is dropped here. "+-5" keeps
  // its plus and therefore fails, as does a lone "+".
  if (token.size() > 1 && token[0] == '+' && token[1] != '-') token.remove_prefix(1);
  double value = 0.0;
  const auto [end, status] = std::from_chars(token.data(), token.data() + token.size(), value);
  // The end check refuses trailing characters, as in "12abc", and the finite check refuses "inf"
  // and "nan", which std::from_chars itself would accept.
  if (token.empty() || status != std::errc{} || end != token.data() + token.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::string quotedName(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted += text;
  quoted += '"';
  return quoted;
}

TopologyBuilder::TopologyBuilder(std::string_view fileName) : fileName_(fileName) {}

std::string TopologyBuilder::message(std::size_t line, std::string_view text) const {
  std::string out = fileName_;
  if (line != 0) {
    out += ':';
    out += std::to_string(line);
  }
  out += ": ";
  out += text;
  return out;
}

bool TopologyBuilder::addNode(std::string name, std::size_t line) {
  // The index is the size before the push below, that is, the place the name is about to take. The
  // map key is a copy, so the name can still be moved afterwards.
  const auto [place, added] =
      nodeIndex_.try_emplace(name, static_cast<std::uint32_t>(topology_.nodeNames.size()));
  if (!added) return false;
  topology_.nodeNames.push_back(std::move(name));
  nodeLines_.push_back(line);
  return true;
}

std::optional<std::uint32_t> TopologyBuilder::findNode(std::string_view name) const {
  const auto place = nodeIndex_.find(std::string(name));
  if (place == nodeIndex_.end()) return std::nullopt;
  return place->second;
}

void TopologyBuilder::warn(Said kind, std::size_t line, std::string_view text) {
  // The count goes up even when nothing is listed, since result() needs the total: 13 of a kind
  // give 10 lines and a summary of 3 more.
  if (said_[static_cast<std::size_t>(kind)]++ < listedWarnings) {
    topology_.warnings.push_back(message(line, text));
  }
}

void TopologyBuilder::addLink(std::uint32_t from, std::uint32_t to,
                              std::optional<double> capacity, bool bothWays, std::size_t line,
                              std::string_view label) {
  const std::string ends = "(" + nodeName(from) + " " + nodeName(to) + ")";
  if (from == to) {
    warn(Said::selfLoop, line,
         std::string(label) + " " + ends + " joins a node to itself: it is left out");
    return;
  }
  // A capacity of 0 installs nothing: the link is there, its capacity is not known.
  if (capacity && *capacity == 0.0) capacity.reset();
  bool merged = false;
  std::size_t firstLine = 0;
  for (int way = 0; way < (bothWays ? 2 : 1); ++way) {
    const std::uint32_t a = way == 0 ? from : to;
    const std::uint32_t b = way == 0 ? to : from;
    const auto place = linkIndex_.find(pairKey(a, b));
    if (place != linkIndex_.end()) {
      // When both directions already exist, the line comes from the first one met, and the single
      // warning after the loop covers both.
      if (!merged) firstLine = linkLines_[place->second];
      merged = true;
      std::optional<double>& sum = topology_.links[place->second].capacity;
      // The sum stays absent until some link brings a capacity: 100, then none, then 50 ends at
      // 150, while two links without one stay without.
      if (capacity) sum = sum.value_or(0.0) + *capacity;
      continue;
    }
    // The map must take the size before the push, as that is the new link's position; linkLines_
    // grows with links so that one index serves both.
    linkIndex_.emplace(pairKey(a, b), topology_.links.size());
    topology_.links.push_back({a, b, capacity});
    linkLines_.push_back(line);
  }
  if (merged) {
    warn(Said::parallelLink, line,
         std::string(label) + " " + ends + " runs beside the link of line " +
             std::to_string(firstLine) +
             " between the same nodes: they are merged into one link with the sum of their "
             "capacities");
  }
}

void TopologyBuilder::addDemand(std::uint32_t source, std::uint32_t target, double value,
                                std::size_t line, std::string_view label) {
  const std::string ends = "(" + nodeName(source) + " " + nodeName(target) + ")";
  if (source == target) {
    warn(Said::demandLeftOut, line,
         std::string(label) + " " + ends + " has the same source and target: it is left out");
    return;
  }
  // Leaving before the map is touched means a zero demand takes no entry, so a later demand for
  // the same pair counts as the first and not as a repeat.
  if (value == 0.0) {
    warn(Said::demandLeftOut, line, std::string(label) + " " + ends + " is 0: it is left out");
    return;
  }
  const auto [place, added] = demandIndex_.try_emplace(pairKey(source, target), topology_.demands.size());
  if (!added) {
    topology_.demands[place->second].value += value;
    warn(Said::repeatedDemand, line,
         std::string(label) + " " + ends + " repeats the demand of line " +
             std::to_string(demandLines_[place->second]) +
             " between the same nodes: their values are added");
    return;
  }
  topology_.demands.push_back({source, target, value});
  demandLines_.push_back(line);
}

bool TopologyBuilder::fail(std::size_t line, std::string_view text) {
  error_ = message(line, text);
  return false;
}

// Only the native format has demands, and its links all run both ways: the nodes a demand's
// source reaches are those of its connected component.
void TopologyBuilder::warnOfUnreachedDemands() {
  const auto nodes = static_cast<std::uint32_t>(topology_.nodeNames.size());
  std::vector<std::uint32_t> parent(nodes);
  std::iota(parent.begin(), parent.end(), 0u);
  for (const TopologyLink& link : topology_.links) {
    // Hangs one root under the other, which joins the two components; if both ends already share a
    // root, it is just set to itself.
    parent[componentOf(parent, link.from)] = componentOf(parent, link.to);
  }
  for (std::size_t d = 0; d < topology_.demands.size(); ++d) {
    const TopologyDemand& demand = topology_.demands[d];
    if (componentOf(parent, demand.source) != componentOf(parent, demand.target)) {
      warn(Said::unreachedDemand, demandLines_[d],
           "no path of links leads from " + nodeName(demand.source) + " to " +
               nodeName(demand.target) +
               ": a case with this demand as a goal stops before optimizing");
    }
  }
}

void TopologyBuilder::warnOfIsolatedNodes() {
  const auto nodes = static_cast<std::uint32_t>(topology_.nodeNames.size());
  std::vector<bool> linked(nodes, false);
  for (const TopologyLink& link : topology_.links) linked[link.from] = linked[link.to] = true;
  std::vector<std::string> isolated;
  for (std::uint32_t node = 0; node < nodes; ++node) {
    if (!linked[node]) isolated.push_back(nodeName(node));
  }
  if (isolated.empty()) return;
  std::string names;
  for (std::size_t k = 0; k < isolated.size() && k < listedWarnings; ++k) {
    names += (k == 0 ? "" : ", ") + isolated[k];
  }
  // With 12 isolated nodes the message names 10 and closes with "and 2 more", but its leading
  // count still says 12.
  if (isolated.size() > listedWarnings) {
    names += " and " + std::to_string(isolated.size() - listedWarnings) + " more";
  }
  const bool one = isolated.size() == 1;
  topology_.warnings.push_back(message(
      0, std::to_string(isolated.size()) + (one ? " node has" : " nodes have") + " no link (" +
             names + (one ? "): it is kept as a node" : "): they are kept as nodes") +
             " of the network, but no random goal starts or ends there"));
}

TopologyReading TopologyBuilder::result(bool read) {
  TopologyReading reading;
  // Passing false requires an earlier fail(), because ok() looks only at whether the error is
  // empty. The partial record and its warnings are not handed over.
  if (!read) {
    reading.error = error_;
    return reading;
  }
  // Has to run before the summaries below, since it can still raise the count of unreached
  // demands.
  warnOfUnreachedDemands();
  // Indexed by the value of Said, so the texts must keep the order of its enumerators, and a new
  // kind needs its text at the matching place.
  const char* const summaries[] = {
      "links from a node to itself were left out",
      "parallel links were merged",
      "demands were left out",
      "repeated demands were added up",
      "demands have no path of links",
      "link speeds were not read",
  };
  for (std::size_t kind = 0; kind < std::size(said_); ++kind) {
    if (said_[kind] > listedWarnings) {
      topology_.warnings.push_back(message(0, "and " + std::to_string(said_[kind] - listedWarnings) +
                                                  " more " + summaries[kind] + " (not listed)"));
    }
  }
  warnOfIsolatedNodes();
  reading.topology = std::move(topology_);
  return reading;
}
