#pragma once
// What a baseline routing of one case comes to, judged by the optimizer's queueing model.

#include <cstdint>
#include <limits>
#include <string>

#include "routings/routing_names.h"

// One routing of one case. The first seven figures are the columns Goal_func ... Time of a
// results row.
struct RoutingResult {
  RoutingName routing = RoutingName::hops;
  double goalFunction = 1e40;  // the optimizer's goal function of the final loading
  // Size-weighted admitted share: the routing's own share times what the loading's admission
  // left of it, per goal.
  double transferRatio = 0;
  double lostShare = 0;       // of the packets the sources send (the admitted traffic)
  double meanDelay = 0;       // ms, of a delivered packet, waiting and transmission
  double maxUtilisation = 0;  // the largest offered load over capacity of a link
  std::uint32_t ways = 0;     // of all goals together
  double milliseconds = 0;    // computing the routing, judging aside

  bool routed = false;  // false: a goal's target cannot be reached, and nothing was loaded
  double routedShare = 0;  // the routing's own common share of every goal (1 but for admission)
  double lambda = std::numeric_limits<double>::quiet_NaN();  // max concurrent flow, if computed
  double gap = std::numeric_limits<double>::quiet_NaN();     // min_delay's relative gap
  // max_flow (and min_delay where it used max_flow): its method's promise, lambda at least
  // (1 - lambdaTolerance) times the largest; the achieved bound is gap for max_flow.
  double lambdaTolerance = std::numeric_limits<double>::quiet_NaN();
  std::uint32_t iterations = 0;  // min_delay's sweeps, max_flow's linear programs solved
  std::string note;  // what the routing had to say, or empty
};

