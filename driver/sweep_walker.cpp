/*
 * Walks the five nested ranges of a sweep and builds the inputs of its cases. walkSweep gets a
 * network for each (N, d) pass and goals for each goal count, then combines them with the buffer
 * and goal sizes into a CaseWork for the visitor, whose answer decides whether the walk goes on.
 * sweepCasePoints takes the same walk with a visitor that just notes the points, so networks that
 * are skipped add none.
 */
#include "driver/sweep_walker.h"

#include <algorithm>
#include <cstddef>

#include "instance/file_network.h"
#include "instance/topology.h"

namespace {

// B on every link of the unscaled network, 0 on the diagonal and wherever there is no link.
std::shared_ptr<std::uint32_t*> makeBufferSizes(std::uint32_t nodeCount, DoubleMatrix network,
                                                std::uint32_t bufferSize) {
  std::shared_ptr<std::uint32_t*> bufferSizes(allocUIntMatrix(nodeCount, nodeCount),
                                              MatrixRelease{});
  UIntMatrix cells = bufferSizes.get();
  // Widened before multiplying, as 70000 x 70000 does not fit in 32 bits. The fill treats cells[0]
  // as the start of one unbroken block holding all rows, and is left out when there are no nodes
  // and so no first row.
  const std::size_t cellCount = static_cast<std::size_t>(nodeCount) * nodeCount;
  if (cellCount != 0) std::fill_n(cells[0], cellCount, 0u);
  for (std::uint32_t from = 0; from < nodeCount; ++from) {
    for (std::uint32_t to = 0; to < nodeCount; ++to) {
      if (from != to && network[from][to] > 0) cells[from][to] = bufferSize;
    }
  }
  return bufferSizes;
}

}  // namespace

// Sets the rate so that capacityScale reaches 1 + Cap_increase at the ends of both ranges. With
// Goals_num 10 to 50, Goals_size 1 to 2 and Cap_increase 4, the base is 10, the end load 100 and
// the rate 4 / 10 = 0.4: the first case scales by 1.4, the last by 5. The base is a divisor, so it
// must not be 0.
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

// The pointers are borrowed: they hold while this CaseWork lives and its goals are not resized.
CaseInputs CaseWork::inputs() const {
  return {point.nodeCount, point.goalCount, capacity.get(), bufferSizes.get(), goals.data()};
}

bool walkSweep(const ExperimentConfig& config, SweepVisitor& visitor,
               const TopologyFile* network) {
  const CapacityScaling scaling = deriveCapacityScaling(config);
  const auto& nodesRange = config.Nodes;
  const auto& denseRange = config.Dense;
  const auto& goalsRange = config.Goals_num;
  const auto& bufferRange = config.Buffer;
  const auto& sizeRange = config.Goals_size;
  // Goals_num then makes one pass whose count is the number of demands.
  const bool demandsAreGoals = network != nullptr && config.Demands;

  for (std::uint32_t nodes = nodesRange.beg; nodes <= nodesRange.end; nodes += nodesRange.step) {
    for (double density = denseRange.beg; density <= denseRange.end;
         density += denseRange.step) {
      const OwnedDoubleMatrix capacities(
          network != nullptr
              ? fileNetworkCapacities(*network, config.Capacity.min, config.Capacity.max)
              : generateTopology(nodes, density, config.Capacity.min, config.Capacity.max));
      for (std::uint32_t goalCount = goalsRange.beg; goalCount <= goalsRange.end;
           goalCount += goalsRange.step) {
        // Chosen outside the buffer and size loops, so the cases that differ just in B or S share
        // the same goals and network.
        std::unique_ptr<Goal[]> goalSet;
        if (demandsAreGoals) {
          const std::vector<Goal> demands = demandGoals(*network);
          goalSet.reset(new Goal[demands.size()]);
          std::copy(demands.begin(), demands.end(), goalSet.get());
        } else {
          goalSet.reset(generateGoals(nodes, goalCount, capacities.get()));
        }
        if (goalSet == nullptr) {
          // Every goal count fails alike on a network without links, and none draws.
          visitor.networkSkipped(nodes, density);
          // Leaves the goal count loop alone: the visitor hears of the network once and the walk
          // goes on with the next density.
          break;
        }
        for (std::uint32_t bufferSize = bufferRange.beg; bufferSize <= bufferRange.end;
             bufferSize *= bufferRange.step) {
          const std::shared_ptr<std::uint32_t*> bufferSizes =
              makeBufferSizes(nodes, capacities.get(), bufferSize);
          for (double goalSize = sizeRange.beg; goalSize <= sizeRange.end;
               goalSize += sizeRange.step) {
            // Copies goalCount goals, so under Demands the count must equal the number of demands,
            // as sweptConfig arranges. The sizes are set on the copy, leaving goalSet unchanged
            // for the next case.
            CaseWork work{{nodes, density, bufferSize, goalCount, goalSize},
                          bufferSizes,
                          std::vector<Goal>(goalSet.get(), goalSet.get() + goalCount),
                          nullptr};
            if (demandsAreGoals) {
              const std::vector<double> sizes =
                  demandGoalSizes(*network, static_cast<double>(goalCount) * goalSize);
              for (std::size_t k = 0; k < sizes.size(); ++k) work.goals[k].size = sizes[k];
            } else {
              for (Goal& goal : work.goals) goal.size = goalSize;
            }
            // Scaled from the unscaled network each time, so the factors of successive cases do
            // not build up.
            work.capacity.reset(scaleCapacities(
                nodes, capacities.get(), capacityScale(scaling, goalCount, goalSize)));
            if (!visitor.caseReady(std::move(work))) return false;
          }
        }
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
    points_.push_back(work.point);
    return points_.size() < limit_;
  }

 private:
  std::vector<SweepPoint>& points_;
  std::uint64_t limit_;
};

}  // namespace

std::vector<SweepPoint> sweepCasePoints(const ExperimentConfig& config, std::uint64_t limit,
                                        const TopologyFile* network) {
  std::vector<SweepPoint> points;
  // The collector compares after adding a point, so limit 3 stops at the third, but limit 0 would
  // still collect one.
  if (limit == 0) return points;
  PointCollector collector(points, limit);
  walkSweep(config, collector, network);
  return points;
}
