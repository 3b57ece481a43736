#pragma once
// The tests' access to an optimizer's state, the same for the optimizer and the literal
// reference: work(o) gives the work matrices (writable, so that a test can set them up), and
// makeOptimizer builds either over a test instance with the given settings.

#include <ostream>
#include <type_traits>
#include <vector>

#include "optimizer/routing_optimizer.h"
#include "tests/optimizer/reference_optimizer.h"
#include "tests/optimizer/test_instance.h"

// The run state of an optimizer, as the literal run writes it.
class RoutingOptimizerPeer {
 public:
  static WorkMatrices& matrices(RoutingOptimizer& o) { return o.m_; }
  static std::vector<WaySet>& ways(RoutingOptimizer& o) { return o.ways_; }
  static std::vector<double>& transferRatio(RoutingOptimizer& o) { return o.transferRatio_; }
  static double& wayWeight(RoutingOptimizer& o) { return o.wayWeight_; }
  static double& goalFunction(RoutingOptimizer& o) { return o.goalFunction_; }
  static bool sharesThreadWorkspace(const RoutingOptimizer& o) {
    return o.lease_.sharedWithThread();
  }
};

inline WorkMatrices& work(RoutingOptimizer& o) { return RoutingOptimizerPeer::matrices(o); }
inline const WorkMatrices& work(const RoutingOptimizer& o) {
  return RoutingOptimizerPeer::matrices(const_cast<RoutingOptimizer&>(o));
}
// The reference keeps the same members in the open.
inline ReferenceOptimizer& work(ReferenceOptimizer& o) { return o; }
inline const ReferenceOptimizer& work(const ReferenceOptimizer& o) { return o; }

inline OptimizerSettings settingsOf(const InstanceParams& params) {
  OptimizerSettings settings;
  settings.delayWeight = params.delayWeight;
  settings.packetBits = params.packetBits;
  settings.epsilon = params.epsilon;
  return settings;
}

inline OptimizerInputs inputsOf(const TestInstance& instance) {
  return {instance.nodeCount, instance.goalCount(), instance.capacity, instance.bufferSize,
          instance.goals.data()};
}

// The reference takes its settings as the literal constructor does; it runs the default
// limits and models whatever the settings say.
template <typename Optimizer>
Optimizer makeOptimizer(const TestInstance& instance, const OptimizerSettings& settings,
                        std::ostream& diagnostics) {
  if constexpr (std::is_same_v<Optimizer, ReferenceOptimizer>) {
    return ReferenceOptimizer(instance.nodeCount, instance.goalCount(), settings.delayWeight,
                              settings.packetBits, settings.epsilon, instance.capacity,
                              instance.bufferSize, instance.goals.data(), diagnostics);
  } else {
    return RoutingOptimizer(inputsOf(instance), settings, diagnostics);
  }
}
