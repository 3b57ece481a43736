#pragma once
// A way from a set of nodes to a node outside it crosses one of the links out of the set, so the
// demand out of a set over those links' capacity bounds the largest utilisation of any routing
// from below (and likewise into a set). On the networks of a sweep the cut of one node or two
// mostly fixes the maximum concurrent flow, and a routing that fills the goals into that bound is
// then optimal, certified by the cut alone. Where it does not, the links out of a larger set S
// and into a set T apart from it may: every goal out of S or into T crosses one of them (a link
// from S to T serves both), and a local search from the most loaded small cuts finds such sets
// in a few ms at 100 nodes.

#include <cstdint>
#include <vector>

#include "instance/goals.h"
#include "routings/network.h"

// The goals of a case filled into a utilisation goal after goal, those across the most loaded
// cut first, each over successive shortest ways within the room the earlier ones left, under
// lengths of one per hop that grow as a link fills.
class CutFilling {
 public:
  // Goals without demand or from a node to itself carry nothing and are left out.
  CutFilling(const Network& network, const Goal* goals, const std::vector<double>& demands);

  // The largest over the sets of one node or two of the demand out of the set over the capacity
  // of the links out of it, and of the demand into it over the links into it (a cut with a link
  // of infinite capacity bounds nothing), or the larger bound `tighten` found: every routing of
  // the goals whole loads some link at least this much. 0 where no cut bounds.
  double bound() const { return bound_; }

  // Raises the bound to the best cut the local search reaches from the most loaded cuts of one
  // node or two (kSetStarts each way): the links out of a set S and into a set T apart from it,
  // over which the demand of the goals out of S or into T must pass. True where that is above
  // the cuts of one node or two; the filling then takes the goals across it first, each over
  // as few of its links as it can.
  bool tighten();

  // Routes every goal whole within each link's capacity times `utilisation`. True with `ways`
  // set (per goal, flows adding up to its demand) when every goal fitted. A goal that found no
  // room moves to the front of the order and the filling starts again (kRestarts times, and the
  // order stays for the next call); false when it still did not fit, which a greedy order may
  // do where a routing exists.
  bool fill(double utilisation, std::vector<std::vector<PathFlow>>& ways);

 private:
  bool fillOnce(double utilisation, std::vector<std::vector<PathFlow>>& ways);

  const Network& network_;
  const Goal* goals_;
  const std::vector<double>& demands_;
  double bound_ = 0;
  std::vector<double> crossed_;  // per goal, the most loaded cut it crosses
  std::vector<std::uint32_t> order_;
  std::vector<std::vector<std::uint32_t>> outStarts_, inStarts_;
  std::vector<char> cutLink_;  // the links of the tightened bound's cut, once there is one
};
