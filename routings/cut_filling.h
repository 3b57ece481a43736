#pragma once
// Every way leaves its source over one of the source's out-links and reaches its target over
// one of the target's in-links, so each node's cuts bound the largest utilisation from below.
// On the networks of a sweep one of these cuts mostly fixes the maximum concurrent flow, and a
// routing that fills the goals into that bound is then optimal, certified by the cut alone.

#include <cstdint>
#include <vector>

#include "instance/goals.h"
#include "routings/network.h"

// The largest over the nodes of the demand out of a node over its out-links' capacity, and of
// the demand into it over its in-links' (a cut with a link of infinite capacity bounds nothing):
// every routing of the goals whole loads some link at least this much. Goals without demand or
// from a node to itself carry none; 0 where no cut bounds.
double nodeCutUtilisation(const Network& network, const Goal* goals,
                          const std::vector<double>& demands);

// Routes every goal whole within each link's capacity times `utilisation`: goal after goal,
// those whose source or target cut is the most loaded first, each over successive shortest ways
// within the room the earlier ones left, under lengths of one per hop that grow as a link fills.
// True with `ways` set (per goal, flows adding up to its demand) when every goal fitted; false
// when one found no room left, which a greedy order may do where a routing exists.
bool fillWithinUtilisation(const Network& network, const Goal* goals,
                           const std::vector<double>& demands, double utilisation,
                           std::vector<std::vector<PathFlow>>& ways);
