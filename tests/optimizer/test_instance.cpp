#include "tests/optimizer/test_instance.h"

#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <utility>

#include "instance/topology.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// mt19937's raw output is fixed by the standard, unlike the standard distributions.
template <typename T, std::size_t N>
T pick(std::mt19937& draw, const T (&choices)[N]) {
  return choices[draw() % N];
}

// The driver's default goal ranges: 10..100 goals of size 5..50.
double capacityScale(std::uint32_t goalCount, double goalSize, double capIncrease) {
  const double goalsBase = 10.0 * 5.0;
  const double increaseRate = capIncrease / ((100.0 * 50.0) / goalsBase);
  return (static_cast<double>(goalCount) * goalSize) / goalsBase * increaseRate + 1.0;
}

DoubleMatrix zeroDoubleMatrix(std::uint32_t n) {
  DoubleMatrix m = allocDoubleMatrix(n, n);
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = 0; j < n; ++j) m[i][j] = 0.0;
  return m;
}

UIntMatrix zeroUIntMatrix(std::uint32_t n) {
  UIntMatrix m = allocUIntMatrix(n, n);
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = 0; j < n; ++j) m[i][j] = 0;
  return m;
}

// Values the driver never lends: links at or below the probe saturation, missing links that
// a way may still cross, NaN and infinite capacities, negative ones, empty and wrapping buffers,
// goals towards any node with sizes that saturate or are not numbers.
//
// An empty or wrapping buffer and a NaN capacity make an unloaded link lose everything, and a
// NaN or infinite goal size keeps a link overloaded at ratio 0; either ends every admission at
// once. They are enabled in a third of the instances only, so that the
// others still iterate.
void makeAdversarial(TestInstance& instance, unsigned seed) {
  std::mt19937 draw(seed * 2654435761u + 12345u);
  const double capacities[] = {1.0, 1.02, 0.5, 1e-3, kInf, -5.0, 1e300, 0.0, 1e-300, 3.0};
  const std::uint32_t buffers[] = {1u, 2u, 5u, 10u, 100u, 1000u, 2147483647u};
  const double blockingCapacities[] = {kNaN};
  const std::uint32_t blockingBuffers[] = {0u, 4294967295u, 2147483648u};
  const double sizes[] = {0.0, -1.0, 1e300, 1e-300, 1e4};
  const double blockingSizes[] = {kNaN, kInf};
  const bool blocking = draw() % 3 == 0;
  const unsigned linkEdits = 4 + draw() % 16;  // one cell in this many is edited
  const std::uint32_t n = instance.nodeCount;
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      if (i == j) continue;
      if (draw() % linkEdits == 0) {
        instance.capacity[i][j] = pick(draw, capacities);
        // A new link needs a buffer; a missing one keeps its 0.
        if (instance.bufferSize[i][j] == 0 && instance.capacity[i][j] != 0) {
          instance.bufferSize[i][j] = pick(draw, buffers);
        }
      }
      if (draw() % linkEdits == 0 && instance.bufferSize[i][j] != 0) {
        instance.bufferSize[i][j] = pick(draw, buffers);
      }
      if (blocking && draw() % (4 * linkEdits) == 0) {
        if (draw() % 2 == 0) {
          instance.capacity[i][j] = pick(draw, blockingCapacities);
        } else {
          instance.bufferSize[i][j] = pick(draw, blockingBuffers);
        }
      }
    }
  }
  for (Goal& goal : instance.goals) {
    if (draw() % 6 == 0) goal.target = static_cast<std::int32_t>(draw() % n);
    if (draw() % 8 == 0) goal.size = pick(draw, sizes);
    if (blocking && draw() % 16 == 0) goal.size = pick(draw, blockingSizes);
  }
}

}  // namespace

std::string describe(const InstanceParams& p) {
  std::ostringstream text;
  text.precision(17);
  text << "seed " << p.seed << ", N " << p.nodeCount << ", density " << p.density << ", buffer "
       << p.buffer << ", goals " << p.goalCount << ", goal size " << p.goalSize << ", capacity "
       << p.capacityMin << ".." << p.capacityMax << ", Cap_increase " << p.capIncrease
       << ", adversarial " << (p.adversarial ? "yes" : "no") << ", delayWeight " << p.delayWeight
       << ", packetBits " << p.packetBits << ", epsilon " << p.epsilon;
  return text.str();
}

InstanceParams stressParams(unsigned index, bool adversarial) {
  std::mt19937 draw(index * 7919u + (adversarial ? 1u : 0u));
  const double densities[] = {0.05, 0.1, 0.2, 0.3, 0.5, 0.7, 0.9, 1.0};
  const std::uint32_t buffers[] = {1u, 2u, 5u, 10u, 100u, 1000u};
  const double goalSizes[] = {0.01, 1.0, 5.0, 20.0, 50.0, 500.0, 1e4, 1e6};
  const double capacityRanges[][2] = {{10.0, 100.0}, {10.0, 100.0}, {2.0, 20.0}, {0.9, 3.0}};
  const double capIncreases[] = {4.0, 4.0, 1.0, 0.0};
  InstanceParams p;
  p.seed = index + 1;
  p.nodeCount = 2 + draw() % 29;
  p.density = pick(draw, densities);
  p.buffer = pick(draw, buffers);
  p.goalCount = 1 + draw() % 40;
  p.goalSize = pick(draw, goalSizes);
  const auto& range = capacityRanges[draw() % 4];
  p.capacityMin = range[0];
  p.capacityMax = range[1];
  p.capIncrease = pick(draw, capIncreases);
  p.adversarial = adversarial;
  if (adversarial) {
    const double delayWeights[] = {0.0, 0.5, 1.0, 0.3};
    const double packetBits[] = {8000.0, 8000.0, 8000.0, 0.0, kNaN};
    const double epsilons[] = {1e-8, 1e-6, 1e-3};
    p.delayWeight = pick(draw, delayWeights);
    p.packetBits = pick(draw, packetBits);
    p.epsilon = pick(draw, epsilons);
  }
  return p;
}

TestInstance::TestInstance(const InstanceParams& p) : nodeCount(p.nodeCount) {
  std::srand(p.seed);
  DoubleMatrix unscaled = generateTopology(p.nodeCount, p.density, p.capacityMin, p.capacityMax);
  Goal* drawn = generateGoals(p.nodeCount, p.goalCount, unscaled);
  if (drawn != nullptr) goals.assign(drawn, drawn + p.goalCount);  // nullptr: no link at all
  delete[] drawn;
  bufferSize = zeroUIntMatrix(p.nodeCount);
  for (std::uint32_t i = 0; i < p.nodeCount; ++i) {
    for (std::uint32_t j = 0; j < p.nodeCount; ++j) {
      if (i != j && unscaled[i][j] > 0) bufferSize[i][j] = p.buffer;
    }
  }
  for (Goal& goal : goals) goal.size = p.goalSize;
  capacity = scaleCapacities(p.nodeCount, unscaled,
                             capacityScale(p.goalCount, p.goalSize, p.capIncrease));
  releaseMatrix(unscaled);
  if (p.adversarial) makeAdversarial(*this, p.seed);
}

TestInstance::TestInstance(std::uint32_t n, const std::vector<double>& capacities,
                           std::uint32_t buffer, std::vector<Goal> goalList)
    : nodeCount(n), goals(std::move(goalList)) {
  capacity = zeroDoubleMatrix(n);
  bufferSize = zeroUIntMatrix(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      capacity[i][j] = capacities[static_cast<std::size_t>(i) * n + j];
      if (capacity[i][j] != 0) bufferSize[i][j] = buffer;
    }
  }
}

TestInstance::~TestInstance() {
  releaseMatrix(capacity);
  releaseMatrix(bufferSize);
}
