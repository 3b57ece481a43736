#include "sweep/sweep_walker.h"

#include <algorithm>
#include <cstddef>

#include "sweep/random_source.h"
#include "sweep/sweep_network.h"
#include "instance/file_network.h"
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

// The goals of a G pass: drawn on the network, or a network file's demands (Goals_num then
// makes one pass, with G the number of demands). Null when the network has no link.
std::unique_ptr<Goal[]> goalsOfPass(const ExperimentConfig& config, std::uint32_t nodes,
                                    std::uint32_t goalCount, DoubleMatrix network) {
  if (config.network == nullptr || !config.Demands) {
    return std::unique_ptr<Goal[]>(generateGoals(nodes, goalCount, network));
  }
  const std::vector<Goal> demands = demandGoals(config.network->topology);
  std::unique_ptr<Goal[]> goals(new Goal[demands.size()]);
  std::copy(demands.begin(), demands.end(), goals.get());
  return goals;
}

// Every goal of a case gets the size S; a file's demands keep their proportions instead, scaled
// to add up to G * S.
void sizeGoals(const ExperimentConfig& config, double goalSize, std::vector<Goal>& goals) {
  if (config.network == nullptr || !config.Demands) {
    for (Goal& goal : goals) goal.size = goalSize;
    return;
  }
  const std::vector<double> sizes = demandGoalSizes(
      config.network->topology, static_cast<double>(goals.size()) * goalSize);
  for (std::size_t k = 0; k < sizes.size(); ++k) goals[k].size = sizes[k];
}

// One walk of the sweep: what every case is drawn from, and the cases handed over so far.
struct Walk {
  const ExperimentConfig& config;
  SweepLevels levels;
  CapacityScaling scaling;
  std::uint32_t seed;
  OptimizerSettings settings;
  SweepVisitor& visitor;
  std::uint64_t casesWithRows = 0;
};

// The record of a case as the walk knows it: which case, and the instance it was drawn as.
CaseRecord openRecord(const Walk& walk, const SweepPoint& point, double scale) {
  CaseRecord record;
  record.position = walk.casesWithRows;
  record.point = point;
  record.capacityScale = scale;
  record.capacityMin = walk.config.Capacity.min;
  record.capacityMax = walk.config.Capacity.max;
  record.capIncrease = walk.config.Cap_increase;
  record.seed = walk.seed;
  return record;
}

// The goal counts, buffer sizes and goal sizes of one (N, d) pass, over its network. False when
// the visitor stopped the sweep.
bool walkNetwork(Walk& walk, std::uint32_t nodes, double density, DoubleMatrix network) {
  for (std::uint32_t goalCount : walk.levels.goalCounts) {
    const std::unique_ptr<Goal[]> goalSet = goalsOfPass(walk.config, nodes, goalCount, network);
    if (goalSet == nullptr) {
      // Every goal count fails alike on a network without links, and none draws.
      walk.visitor.networkSkipped(nodes, density);
      return true;
    }
    for (std::uint32_t bufferSize : walk.levels.bufferSizes) {
      const std::shared_ptr<std::uint32_t*> bufferSizes =
          makeBufferSizes(nodes, network, bufferSize);
      for (double goalSize : walk.levels.goalSizes) {
        const double scale = capacityScale(walk.scaling, goalCount, goalSize);
        CaseWork work{openRecord(walk, {nodes, density, bufferSize, goalCount, goalSize}, scale),
                      walk.settings, bufferSizes,
                      std::vector<Goal>(goalSet.get(), goalSet.get() + goalCount), nullptr};
        sizeGoals(walk.config, goalSize, work.goals);
        work.capacity.reset(scaleCapacities(nodes, network, scale));
        ++walk.casesWithRows;
        if (!walk.visitor.caseReady(std::move(work))) return false;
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

OptimizerInputs CaseWork::inputs() const {
  return {record.point.nodeCount, record.point.goalCount, capacity.get(), bufferSizes.get(),
          goals.data()};
}

bool walkSweep(const ExperimentConfig& config, std::uint32_t seed, SweepVisitor& visitor) {
  restartRandomSource(seed);
  Walk walk{config, SweepLevels(config), deriveCapacityScaling(config), seed,
            optimizerSettings(config), visitor};
  for (std::uint32_t nodes : walk.levels.nodeCounts) {
    for (double density : walk.levels.densities) {
      // A network file gives the links, and draws only the capacities it does not give.
      const OwnedDoubleMatrix network(
          config.network != nullptr
              ? fileNetworkCapacities(config.network->topology, config.Capacity.min,
                                      config.Capacity.max, config.network->missingCapacity)
              : generateTopology(nodes, density, config.Capacity.min, config.Capacity.max));
      if (!walkNetwork(walk, nodes, density, network.get())) {
        return false;
      }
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
    points_.push_back(work.record.point);
    return points_.size() < limit_;
  }

 private:
  std::vector<SweepPoint>& points_;
  std::uint64_t limit_;
};

}  // namespace

std::vector<SweepPoint> casesWithRows(const ExperimentConfig& config, std::uint32_t seed,
                                      std::uint64_t limit) {
  std::vector<SweepPoint> points;
  if (limit == 0) return points;
  PointCollector collector(points, limit);
  walkSweep(config, seed, collector);
  return points;
}
