#pragma once
// The baseline routings that can be run beside the optimizer, and the text that names them.

#include <string>
#include <string_view>
#include <vector>

enum class RoutingName {
  hops,      // one fewest-hop way per goal
  ecmp,      // inverse-capacity shortest ways, split evenly over equal-cost next hops
  minDelay,  // least total mean delay, sum of f / (C - f), by flow deviation
  maxFlow,   // the maximum concurrent flow
};

// The name as it is written in a list: "hops", "ecmp", "min_delay", "max_flow".
std::string_view routingLabel(RoutingName name);

// Every name, in the order above.
const std::vector<RoutingName>& allRoutings();

struct RoutingsParse {
  std::vector<RoutingName> names;  // in the order given
  std::string error;               // empty when the text was accepted
};

// A comma-separated list of names, or "none" for no baseline. Refused, with a message that
// quotes the offending item and lists the names: an unknown or empty item, a name given twice,
// and "none" beside other names.
RoutingsParse parseRoutings(std::string_view text);
