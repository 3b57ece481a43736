#include "driver/sweep_walker.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "instance/topology.h"

namespace {

// B on every link of the unscaled network, 0 on the diagonal and wherever there is no link.
std::shared_ptr<std::uint32_t*> makeBufferSizes(std::uint32_t nodeCount, DoubleMatrix network,
                                                std::uint32_t bufferSize) {
  std::shared_ptr<std::uint32_t*> bufferSizes(allocUIntMatrix(nodeCount, nodeCount),
                                              MatrixRelease{});
  UIntMatrix cells = bufferSizes.get();
  const std::size_t cellCount = static_cast<std::size_t>(nodeCount) * nodeCount;
  if (cellCount != 0) std::fill_n(cells[0], cellCount, 0u);
  for (std::uint32_t from = 0; from < nodeCount; ++from) {
    for (std::uint32_t to = 0; to < nodeCount; ++to) {
      if (from != to && network[from][to] > 0) cells[from][to] = bufferSize;
    }
  }
  return bufferSizes;
}

// The goal counts, buffer sizes and goal sizes of one (N, d) pass, over its network. False when
// the visitor stopped the sweep.
bool walkNetwork(const SweepLevels& levels, const CapacityScaling& scaling, std::uint32_t nodes,
                 double density, DoubleMatrix network, SweepVisitor& visitor) {
  for (std::uint32_t goalCount : levels.goalCounts) {
    const std::unique_ptr<Goal[]> goalSet(generateGoals(nodes, goalCount, network));
    if (goalSet == nullptr) {
      // Every goal count fails alike on a network without links, and none draws.
      visitor.networkSkipped(nodes, density);
      return true;
    }
    for (std::uint32_t bufferSize : levels.bufferSizes) {
      const std::shared_ptr<std::uint32_t*> bufferSizes =
          makeBufferSizes(nodes, network, bufferSize);
      for (double goalSize : levels.goalSizes) {
        CaseWork work{{nodes, density, bufferSize, goalCount, goalSize},
                      bufferSizes,
                      std::vector<Goal>(goalSet.get(), goalSet.get() + goalCount),
                      nullptr};
        for (Goal& goal : work.goals) goal.size = goalSize;
        work.capacity.reset(
            scaleCapacities(nodes, network, capacityScale(scaling, goalCount, goalSize)));
        if (!visitor.caseReady(std::move(work))) return false;
      }
    }
  }
  return true;
}

}  // namespace

CapacityScaling deriveCapacityScaling(const ExperimentConfig& config) {
  CapacityScaling scaling;
  scaling.goalsBase = static_cast<double>(config.Goals_num.beg) * config.Goals_size.beg;
  scaling.increaseRate =
      config.Cap_increase /
      ((static_cast<double>(config.Goals_num.end) * config.Goals_size.end) / scaling.goalsBase);
  return scaling;
}

double capacityScale(const CapacityScaling& scaling, std::uint32_t goalCount, double goalSize) {
  return (static_cast<double>(goalCount) * goalSize) / scaling.goalsBase * scaling.increaseRate +
         1.0;
}

CaseInputs CaseWork::inputs() const {
  return {point.nodeCount, point.goalCount, capacity.get(), bufferSizes.get(), goals.data()};
}

bool walkSweep(const ExperimentConfig& config, SweepVisitor& visitor) {
  const CapacityScaling scaling = deriveCapacityScaling(config);
  const SweepLevels levels(config);
  for (std::uint32_t nodes : levels.nodeCounts) {
    for (double density : levels.densities) {
      const OwnedDoubleMatrix network(
          generateTopology(nodes, density, config.Capacity.min, config.Capacity.max));
      if (!walkNetwork(levels, scaling, nodes, density, network.get(), visitor)) return false;
    }
  }
  return true;
}

namespace {

class PointCollector final : public SweepVisitor {
 public:
  PointCollector(std::vector<SweepPoint>& points, std::uint64_t limit)
      : points_(points), limit_(limit) {}
  void networkSkipped(std::uint32_t, double) override {}
  bool caseReady(CaseWork work) override {
    points_.push_back(work.point);
    return points_.size() < limit_;
  }

 private:
  std::vector<SweepPoint>& points_;
  std::uint64_t limit_;
};

}  // namespace

std::vector<SweepPoint> casesWithRows(const ExperimentConfig& config, std::uint64_t limit) {
  std::vector<SweepPoint> points;
  if (limit == 0) return points;
  std::srand(config.Seed);
  PointCollector collector(points, limit);
  walkSweep(config, collector);
  return points;
}
