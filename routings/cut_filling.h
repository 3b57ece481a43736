#pragma once
// A way from a set of nodes to a node outside it crosses one of the links out of the set, so the
// demand out of a set over those links' capacity bounds the largest utilisation of any routing
// from below (and likewise into a set). On the networks of a sweep the cut of one node or two
// mostly fixes the maximum concurrent flow, and a routing that fills the goals into that bound is
// then optimal, certified by the cut alone.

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
  // of infinite capacity bounds nothing): every routing of the goals whole loads some link at
  // least this much. 0 where no cut bounds.
  double bound() const { return bound_; }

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
  std::vector<std::uint32_t> order_;
};
