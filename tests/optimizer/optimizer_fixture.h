#pragma once
// A typed fixture that runs the same behaviour cases on the optimizer and on the literal
// reference, so that a worked case that both get wrong the same way is still caught.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "optimizer/routing_optimizer.h"
#include "tests/optimizer/optimizer_access.h"
#include "tests/optimizer/reference_optimizer.h"
#include "tests/optimizer/test_instance.h"

// Ways of one goal: node list and share.
using GoalWays = std::vector<std::pair<std::vector<std::uint32_t>, double>>;

// Capacities of an n-node network from (from, to, capacity) links; every other pair 0.
inline std::vector<double> linkCapacities(
    std::uint32_t n, const std::vector<std::tuple<std::uint32_t, std::uint32_t, double>>& links) {
  std::vector<double> cells(static_cast<std::size_t>(n) * n, 0.0);
  for (const auto& [from, to, capacity] : links) cells[static_cast<std::size_t>(from) * n + to] = capacity;
  return cells;
}

// Installs ways and transfer ratios directly, as iterate and admission would leave them.
template <typename Optimizer>
void installWays(Optimizer& optimizer, const std::vector<GoalWays>& ways,
                 const std::vector<double>& ratios) {
  auto sets = optimizer.ways();
  for (std::size_t g = 0; g < ways.size(); ++g) {
    sets[g].ways.clear();
    for (const auto& [nodes, share] : ways[g]) sets[g].ways.push_back({nodes, share});
  }
  optimizer.setWays(std::move(sets));
  optimizer.setTransferRatios(ratios);
}

template <typename Optimizer>
class OptimizerTest : public ::testing::Test {
 protected:
  Optimizer& build(const TestInstance& instance, double epsilon = 1e-8, double delayWeight = 0.0,
                   double packetBits = 8000.0) {
    OptimizerSettings settings;
    settings.delayWeight = delayWeight;
    settings.packetBits = packetBits;
    settings.epsilon = epsilon;
    optimizer_.reset(new Optimizer(makeOptimizer<Optimizer>(instance, settings, text_)));
    return *optimizer_;
  }

  static void setWays(Optimizer& optimizer, const std::vector<GoalWays>& ways,
                      const std::vector<double>& ratios) {
    installWays(optimizer, ways, ratios);
  }

  std::string text() const { return text_.str(); }
  void clearText() { text_.str(""); }

 private:
  std::ostringstream text_;
  std::unique_ptr<Optimizer> optimizer_;
};

class ImplementationName {
 public:
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, RoutingOptimizer> ? "Optimizer" : "Reference";
  }
};

using Implementations = ::testing::Types<RoutingOptimizer, ReferenceOptimizer>;
