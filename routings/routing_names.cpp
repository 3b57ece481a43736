/*
 * Turns a list of names into routings and routings into their labels. Parsing compares each item
 * with the labels of `allRoutings`, and refusals print the same list, so a new routing needs both
 * a case in `routingLabel` and an entry in `allRoutings` before it can be named.
 */
#include "routings/routing_names.h"

#include <algorithm>

namespace {

std::string knownNames() {
  std::string list = "none";
  for (RoutingName name : allRoutings()) {
    list += ", ";
    list += routingLabel(name);
  }
  return list;
}

// The names are left empty, so a refusal drops even the items already accepted.
RoutingsParse refused(std::string message) {
  return {{}, message + " (the names are " + knownNames() +
                  ", separated by commas without spaces)"};
}

}  // namespace

std::string_view routingLabel(RoutingName name) {
  switch (name) {
    case RoutingName::hops: return "hops";
    case RoutingName::ecmp: return "ecmp";
    case RoutingName::minDelay: return "min_delay";
    case RoutingName::maxFlow: return "max_flow";
  }
  return "?";
}

const std::vector<RoutingName>& allRoutings() {
  static const std::vector<RoutingName> names = {RoutingName::hops, RoutingName::ecmp,
                                                 RoutingName::minDelay, RoutingName::maxFlow};
  return names;
}

RoutingsParse parseRoutings(std::string_view text) {
  // Gives no names and no error, so callers must tell it from a refusal by `error`, not by the
  // empty list.
  if (text == "none") return {};
  RoutingsParse result;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Catches empty text, doubled commas and a trailing one: for "hops," the comma is at 4, the
    // next start is 5, the text's length, where `substr` gives an empty item instead of throwing.
    if (item.empty()) return refused("\"" + std::string(text) + "\" has an empty name");
    if (item == "none") {
      return refused("\"" + std::string(text) + "\": none cannot stand beside other names");
    }
    const auto& names = allRoutings();
    const auto known = std::find_if(names.begin(), names.end(),
                                    [&](RoutingName name) { return routingLabel(name) == item; });
    if (known == names.end()) {
      return refused("\"" + std::string(item) + "\" is no routing");
    }
    if (std::find(result.names.begin(), result.names.end(), *known) != result.names.end()) {
      return refused("\"" + std::string(item) + "\" is named twice");
    }
    result.names.push_back(*known);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return result;
}
