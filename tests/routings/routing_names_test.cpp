/*
 * Checks how parseRoutings turns a comma-separated text into a list of routings. Accepted texts
 * must give the names in their written order and no error; refused ones must give no names and a
 * message that quotes the trouble.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "routings/routing_names.h"

namespace {

TEST(ParseRoutings, AcceptsNoneAndListsInTheirOrder) {
  const struct {
    const char* text;
    std::vector<RoutingName> names;
  } cases[] = {
      {"none", {}},
      {"hops", {RoutingName::hops}},
      {"max_flow,hops", {RoutingName::maxFlow, RoutingName::hops}},
      {"hops,ecmp,min_delay,max_flow",
       {RoutingName::hops, RoutingName::ecmp, RoutingName::minDelay, RoutingName::maxFlow}},
  };
  for (const auto& c : cases) {
    const RoutingsParse parsed = parseRoutings(c.text);
    EXPECT_EQ(parsed.error, "") << c.text;
    // The word none also gives an empty list, so only the error text tells it from a refusal.
    EXPECT_EQ(parsed.names, c.names) << c.text;
  }
}

TEST(ParseRoutings, RefusesWithTheItemAndTheNames) {
  const struct {
    const char* text;
    const char* named;  // what the message must quote
  } cases[] = {
      {"", "\"\" has an empty name"},
      {"hops,", "\"hops,\" has an empty name"},
      {"hops,,ecmp", "empty name"},
      {"Hops", "\"Hops\" is no routing"},
      {"hops, ecmp", "\" ecmp\" is no routing"},
      {"ecmp,ecmp", "\"ecmp\" is named twice"},
      {"hops,none", "none cannot stand beside other names"},
  };
  for (const auto& c : cases) {
    const RoutingsParse parsed = parseRoutings(c.text);
    // One bad item voids the whole list: "hops,,ecmp" does not keep hops.
    EXPECT_TRUE(parsed.names.empty()) << c.text;
    EXPECT_NE(parsed.error.find(c.named), std::string::npos) << parsed.error;
    // Whatever the fault, the message also lists every accepted word.
    EXPECT_NE(parsed.error.find("none, hops, ecmp, min_delay, max_flow"), std::string::npos)
        << parsed.error;
  }
}

}  // namespace
