#pragma once
// Random instances for the optimizer tests and benchmarks, built the way the experiment driver
// builds a case: seeded C library generator, random network and goals, one buffer size on every
// link, one goal size, capacities scaled to the offered traffic. An adversarial instance then
// overwrites some capacities, buffers and goals with values the driver never makes (saturated
// and missing links, empty buffers, NaN and infinite sizes, unreachable targets).

#include <cstdint>
#include <string>
#include <vector>

#include "instance/goals.h"
#include "instance/matrix.h"

struct InstanceParams {
  unsigned seed = 42;  // srand seed for the network and goals; also seeds the adversarial edits
  std::uint32_t nodeCount = 10;
  double density = 0.5;
  std::uint32_t buffer = 10;
  std::uint32_t goalCount = 10;
  double goalSize = 5.0;
  double capacityMin = 10.0;
  double capacityMax = 100.0;
  double capIncrease = 4.0;  // with the driver's default goal ranges (10..100 goals, 5..50 size)
  bool adversarial = false;
  double delayWeight = 0.0;
  double packetBits = 8000.0;
  double epsilon = 1e-8;
};

// One line with every parameter, enough to rebuild the instance.
std::string describe(const InstanceParams& params);

// Parameters of stress instance `index`, drawn from a fixed sequence.
InstanceParams stressParams(unsigned index, bool adversarial);

class TestInstance {
 public:
  explicit TestInstance(const InstanceParams& params);
  // A network given cell by cell (0 = no link); every link gets `buffer`.
  TestInstance(std::uint32_t nodeCount, const std::vector<double>& capacities,
               std::uint32_t buffer, std::vector<Goal> goals);
  TestInstance(const TestInstance&) = delete;
  TestInstance& operator=(const TestInstance&) = delete;
  ~TestInstance();

  std::uint32_t goalCount() const { return static_cast<std::uint32_t>(goals.size()); }

  std::uint32_t nodeCount;
  DoubleMatrix capacity;  // scaled, as lent to the optimizer
  UIntMatrix bufferSize;
  std::vector<Goal> goals;
};
