#include "driver/dry_run.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/parallel_runner.h"
#include "sweep/case_routings.h"
#include "sweep/platform.h"
#include "driver/progress.h"
#include "sweep/sweep_levels.h"
#include "sweep/sweep_walker.h"
#include "sweep/timed_runs.h"

namespace {

constexpr std::size_t lineWidth = 80;  // as writeWrapped fills them
constexpr std::size_t calibrationDensities = 4;  // networks timed at the largest size, at most
constexpr double routingBudgetShare = 3;  // of the optimizer's budget, for the routings

// Keeps the first case that has a row and stops the walk there.
class FirstCase final : public SweepVisitor {
 public:
  void networkSkipped(std::uint32_t, double) override {}
  bool caseReady(CaseWork work) override {
    found_.emplace(std::move(work));
    return false;
  }
  std::optional<CaseWork>& found() { return found_; }

 private:
  std::optional<CaseWork> found_;
};

std::optional<CaseWork> firstCaseOf(const ExperimentConfig& config, std::uint32_t seed) {
  FirstCase visitor;
  walkSweep(config, seed, visitor);
  return std::move(visitor.found());
}

// "10, 30, 50 (3 values)", or the first values, "..." and the last when the whole list would
// make the line longer than `room`.
template <typename Value>
std::string listLevel(const std::vector<Value>& values, std::size_t room) {
  const auto joined = [](const std::vector<Value>& list, std::size_t count, bool withLast) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    for (std::size_t at = 0; at < count; ++at) text << (at > 0 ? ", " : "") << list[at];
    if (withLast) text << ", ..., " << list.back();
    text << " (" << list.size() << (list.size() == 1 ? " value)" : " values)");
    return text.str();
  };
  std::string whole = joined(values, values.size(), false);
  if (whole.size() <= room || values.size() <= 2) return whole;
  for (std::size_t shown = values.size() - 2; shown > 1; --shown) {
    std::string cut = joined(values, shown, true);
    if (cut.size() <= room) return cut;
  }
  return joined(values, 1, true);
}

std::string casesText(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " case" : " cases");
}

template <typename Value>
void writeLevel(std::ostream& out, const char* name, const std::vector<Value>& values) {
  std::string line = std::string("  ") + name;
  line.resize(14, ' ');
  out << line << listLevel(values, lineWidth - line.size()) << '\n';
}

// "10 nodes and 10 goals at density 0.1 and of 100 nodes and 100 goals at densities 0.1, 0.4 and
// 1": the sizes in the order timed, each with its densities.
std::string timedCasesText(const std::vector<CostRate::Size>& cases) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  for (std::size_t at = 0; at < cases.size();) {
    std::size_t end = at + 1;
    while (end < cases.size() && cases[end].nodeCount == cases[at].nodeCount &&
           cases[end].goalCount == cases[at].goalCount) {
      ++end;
    }
    text << (at == 0 ? "" : " and of ") << cases[at].nodeCount << " nodes and "
         << cases[at].goalCount << " goals at " << (end - at == 1 ? "density " : "densities ");
    for (std::size_t d = at; d < end; ++d) {
      text << (d == at ? "" : d + 1 == end ? " and " : ", ") << cases[d].density;
    }
    at = end;
  }
  return text.str();
}

// The cases of this run: the count, this shard's part and what a resumed file keeps. Returns
// the work still to do.
SweepWork writeCases(std::ostream& text, const ExperimentConfig& config, const SweepGrid& grid,
                     bool resuming, std::uint64_t keptRows) {
  // A network of fewer than 2 nodes has no link whatever is drawn; the node counts grow, so
  // those passes come first, as the walker skips them.
  SweepPlan plan(config, keptRows);
  std::uint64_t tooSmallPasses = 0;
  for (std::uint32_t nodeCount : grid.nodeCounts) {
    if (nodeCount >= 2) break;
    for (std::size_t density = 0; density < grid.densities.size(); ++density) {
      plan.networkSkipped();
      ++tooSmallPasses;
    }
  }
  const std::uint64_t tooSmallCases = tooSmallPasses * grid.casesPerNetwork();
  const std::uint64_t cases = grid.caseCount() - tooSmallCases;
  std::ostringstream sentence;
  sentence.imbue(std::locale::classic());
  sentence << "Cases: " << cases << " (" << grid.nodeCounts.size() << " x "
           << grid.densities.size() << " x " << grid.goalCounts.size() << " x "
           << grid.bufferSizes.size() << " x " << grid.goalSizes.size();
  if (tooSmallCases > 0) {
    sentence << " = " << grid.caseCount() << ", less the " << tooSmallCases
             << " of networks of fewer than 2 nodes, which have no link";
  }
  sentence << "); a network drawn without links skips its cases too, which only the draws "
              "tell.";
  writeWrapped(text, sentence.str(), 0);
  const ShardSelection& shard = config.Shard;
  if (shard.count > 1) {
    // Positions count the cases that have a row, so a skipped network moves the later ones.
    text << "Shard " << shard.index << " of " << shard.count << ": "
         << shardCaseCount(shard, cases) << " of them, at the positions " << shard.index
         << ", " << shard.index + shard.count << ", " << shard.index + 2 * shard.count
         << " and so on.\n";
  }
  const SweepWork work = plan.work();
  if (const std::size_t routings = routingNames(config.Routings).size(); routings > 0) {
    // A shard's file holds the rows of its own cases, those a resume keeps included.
    const std::uint64_t own = shardCaseCount(shard, cases);
    text << "Routings: routings_db.txt gets " << 1 + routings << " rows per case, "
         << (own * (1 + routings)) << " for the " << casesText(own)
         << (shard.count > 1 ? " of this shard" : "") << ".\n";
  }
  if (config.Resume) {
    if (resuming) {
      text << "Resume 1: test_db.txt holds " << keptRows << " finished rows of "
           << (shard.count > 1 ? "this shard" : "them") << "; " << casesText(work.cases)
           << " left to run.\n";
    } else {
      text << "Resume 1: there is no test_db.txt yet, so all " << casesText(work.cases)
           << " would run.\n";
    }
  }

  return work;
}

double routingsMilliseconds(const CostRate& rate, const SweepGrid& grid, const SweepWork& work);

// "; its routings, some 2.1 s of it, were timed on 5 cases of 10 to 50 nodes (...)": how the
// routings' share was found.
void writeRoutingsClause(std::ostream& sentence, const ExperimentConfig& config,
                         const CostRate& rate, double routings) {
  const std::vector<RoutingName> names = routingNames(config.Routings);
  std::uint32_t nodes = 0, goals = 0;
  for (const CostRate::Size& size : rate.routingCases) {
    nodes = std::max(nodes, size.nodeCount);
    goals = std::max(goals, size.goalCount);
  }
  sentence.precision(2);
  sentence << "; its routings, about " << routings / 1000 << " s of it, were timed on "
           << casesText(rate.routingCases.size()) << " from " << rate.routingCases.front().nodeCount
           << " nodes and " << rate.routingCases.front().goalCount << " goals up to " << nodes
           << " and " << goals << " (" << rate.routingMilliseconds
           << " ms), each routing's time growing with a case's links L and goals G as";
  for (std::size_t row = 0; row < rate.routingCosts.size(); ++row) {
    sentence << (row == 0 ? " " : ", ") << "L^" << rate.routingCosts[row].linksExponent << " G^"
             << rate.routingCosts[row].goalsExponent << " for "
             << (row == 0 ? queueingRoutingLabel : routingLabel(names[row - 1]));
  }
  sentence << ", a rougher guess: a case's routings, max_flow's above all, may take a few "
              "times more or less than another's of its size";
  sentence.precision(3);
}

// The estimated time of `work` from `rate`, and how it was made, as one sentence.
std::string estimateSentence(const ExperimentConfig& config, const SweepGrid& grid,
                             const SweepWork& work, const CostRate& rate) {
  std::ostringstream sentence;
  sentence.imbue(std::locale::classic());
  if (rate.millisecondsPerWeight <= 0) {
    sentence << "Estimated time: none, for no case could be timed: every network drawn for "
                "the timing had no links.";
  } else {
    const unsigned workers = workerThreadCount(config.Threads);
    const unsigned parallel = std::max(1u, std::min(workers, availableCores()));
    const double routings = routingsMilliseconds(rate, grid, work);
    const double milliseconds =
        (rate.millisecondsPerWeight * runsPerCase * work.weight + routings) /
        static_cast<double>(parallel);
    sentence << "Estimated time: ";
    if (milliseconds < 60000) {
      // Whole seconds, as the progress line has them, would say little of a short sweep.
      sentence.precision(2);
      sentence << "about " << milliseconds / 1000 << " s";
      sentence.precision(6);
    } else if (const std::string duration = durationText(milliseconds); !duration.empty()) {
      sentence << "about " << duration;
    } else {
      sentence << "longer than can be told";
    }
    sentence << (!rate.routingCosts.empty() ? " of optimizer runs and routings for the "
                                        : " of optimizer runs for the ")
             << casesText(work.cases) << ", a guess within a factor of about 2; drawing the "
             << "networks and goals is not counted, and on thousands of nodes it can take "
             << "longer."
             << " As in the progress line, a case of N nodes and G goals weighs N^3 + "
             << goalWeightFactor << " G N; one run took ";
    sentence.precision(3);
    sentence << rate.millisecondsPerWeight << " ms per unit of weight, as timed here on "
             << (rate.cases.size() == 1 ? "a case" : "cases") << " drawn as this sweep draws "
             << "them, of " << timedCasesText(rate.cases);
    sentence << " (" << rate.runs << " runs in " << rate.milliseconds << " ms), and a case "
             << "makes " << runsPerCase << " runs";
    if (!rate.routingCosts.empty()) writeRoutingsClause(sentence, config, rate, routings);
    if (parallel > 1) {
      sentence << ", shared by " << parallel << " threads at once";
      if (parallel < workers) {
        sentence << " (the " << workers << " worker threads of Threads have " << parallel
                 << " cores)";
      }
    } else if (workers > 1) {
      sentence << ", on the 1 core that the " << workers << " worker threads have";
    }
    sentence << ".";
  }
  return sentence.str();
}

}  // namespace

namespace {

// Up to calibrationDensities indices spread over `densities`, each once.
std::vector<std::size_t> spreadDensities(const std::vector<double>& densities) {
  std::vector<std::size_t> picked;
  for (std::size_t k = 0; k < calibrationDensities && !densities.empty(); ++k) {
    const std::size_t at =
        densities.size() == 1 ? 0 : k * (densities.size() - 1) / (calibrationDensities - 1);
    if (picked.empty() || picked.back() != at) picked.push_back(at);
  }
  return picked;
}

// The cases to time: the sweep's first small one, and one as large as can be timed at up to four
// densities of the level.
std::vector<CaseWork> calibrationCases(const ExperimentConfig& config, std::uint32_t seed,
                                       const SweepGrid& grid) {
  std::vector<CaseWork> samples;
  if (grid.nodeCounts.empty() || grid.goalCounts.empty()) return samples;
  if (grid.goalCounts.front() <= calibrationGoalLimit) {
    // Past networks without links the walk would go on to larger ones, whose goals alone may
    // take long to draw: it stops at the limit.
    ExperimentConfig small = config;
    small.Nodes.end = std::min(small.Nodes.end, calibrationNodeLimit);
    if (std::optional<CaseWork> first = firstCaseOf(small, seed)) {
      samples.push_back(std::move(*first));
    }
  }
  // The large cases weigh most in the total, and the cost model is only within a factor of about
  // 2 across sizes: a case as close to them as can be timed.
  ExperimentConfig large = config;
  const std::uint32_t nodes = std::min(
      *std::max_element(grid.nodeCounts.begin(), grid.nodeCounts.end()), calibrationNodeLimit);
  const std::uint32_t goals = std::min(
      *std::max_element(grid.goalCounts.begin(), grid.goalCounts.end()), calibrationGoalLimit);
  // The scale of a case's capacities depends on G S and the ends only, so the beginnings may
  // move; the walk stops at the first case, before any level would have to end.
  large.Nodes = {nodes, nodes, 1};
  large.Goals_num.beg = goals;
  // One network says little: a sparse one whose goals cannot all be reached stops at once, a
  // dense one runs in full. Up to four densities spread over the level, each a network of its
  // own, as the sweep mixes them.
  for (std::size_t at : spreadDensities(grid.densities)) {
    const double density = grid.densities[at];
    if (config.network == nullptr) large.Dense = {density, density, 1};
    const SweepPoint* first = samples.empty() ? nullptr : &samples.front().record.point;
    if (first != nullptr && first->nodeCount == nodes && first->goalCount == goals &&
        first->density == density) {
      continue;
    }
    if (std::optional<CaseWork> sample = firstCaseOf(large, seed)) {
      samples.push_back(std::move(*sample));
    }
  }
  return samples;
}

}  // namespace

namespace {

// How a row's time grows with a case's links L and goals G, as L^links G^goals, and how far
// single cases scatter around that (the standard deviation of their log times): fitted to the
// rows' times (judging aside) in release builds over N from 20 to 100, densities 0.2 to 0.8 and
// G from 10 to 160; on N up to 50 the growth was flatter, but it is the large cases that the
// timed ones are scaled up to.
struct Growth {
  double links;
  double goals;
  double scatter;
};
Growth growthOf(std::size_t row, const std::vector<RoutingName>& names) {
  if (row == 0) return {0.3, 0.3, 0.7};  // the optimizer's own row: one more run, and its judging
  switch (names[row - 1]) {
    case RoutingName::hops: return {0.45, 0.34, 0.3};
    case RoutingName::ecmp: return {0.67, 0.68, 0.25};
    case RoutingName::minDelay: return {0.97, 0.84, 0.4};
    case RoutingName::maxFlow: return {1.8, 0.95, 1.0};
  }
  return {1, 1, 0};
}

// A case's links as the density expects them (a network file's density is its own).
double expectedLinks(std::uint32_t nodeCount, double density) {
  const double nodes = nodeCount;
  return density * nodes * (nodes - 1);
}

struct RoutingSample {
  double links;
  double goals;
  std::vector<double> milliseconds;  // per row of routings_db.txt
};

// Each row's coefficient: the one that makes its growth's sum over the samples their measured
// sum, so that the largest cases timed, which are closest to those that weigh most, set it;
// then raised by exp(scatter^2 / 2), the mean of a case's time over its typical one, since a
// few cases seldom meet the rare slow ones that make much of a sweep's time.
std::vector<CostRate::RoutingCost> fitRoutingCosts(const std::vector<RoutingSample>& samples,
                                                   const std::vector<RoutingName>& names) {
  std::vector<CostRate::RoutingCost> costs;
  for (std::size_t row = 0; !samples.empty() && row <= names.size(); ++row) {
    const Growth growth = growthOf(row, names);
    double measured = 0, grown = 0;
    for (const RoutingSample& sample : samples) {
      measured += sample.milliseconds[row];
      grown += std::pow(sample.links, growth.links) * std::pow(sample.goals, growth.goals);
    }
    const double typical = grown > 0 ? measured / grown : 0;
    costs.push_back({typical * std::exp(growth.scatter * growth.scatter / 2), growth.links,
                     growth.goals});
  }
  return costs;
}

// The expected routings' time of one case.
double routingCaseMilliseconds(const std::vector<CostRate::RoutingCost>& costs, double links,
                               double goals) {
  double milliseconds = 0;
  for (const CostRate::RoutingCost& cost : costs) {
    milliseconds +=
        cost.coefficient * std::pow(links, cost.linksExponent) * std::pow(goals, cost.goalsExponent);
  }
  return milliseconds;
}

// The sizes to time the routings at: a geometric ladder from the sweep's smallest node and goal
// counts to its largest that may be timed, the densities taken in turn, then the largest at the
// other densities, then the largest node count with the sweep's other goal counts.
std::vector<CostRate::Size> routingLadder(const SweepGrid& grid) {
  std::vector<CostRate::Size> ladder;
  const auto firstLinked = std::find_if(grid.nodeCounts.begin(), grid.nodeCounts.end(),
                                        [](std::uint32_t n) { return n >= 2; });
  if (firstLinked == grid.nodeCounts.end() || grid.goalCounts.empty()) return ladder;
  const std::vector<std::size_t> densities = spreadDensities(grid.densities);
  const double smallNodes = std::min(*firstLinked, calibrationNodeLimit);
  const double smallGoals = std::min(grid.goalCounts.front(), calibrationGoalLimit);
  const double largeNodes = std::min(
      *std::max_element(grid.nodeCounts.begin(), grid.nodeCounts.end()), calibrationNodeLimit);
  const double largeGoals = std::min(
      *std::max_element(grid.goalCounts.begin(), grid.goalCounts.end()), calibrationGoalLimit);
  constexpr int steps = 6;
  for (int step = 0; step <= steps; ++step) {
    const double at = static_cast<double>(step) / steps;
    ladder.push_back({static_cast<std::uint32_t>(
                          std::lround(smallNodes * std::pow(largeNodes / smallNodes, at))),
                      static_cast<std::uint32_t>(
                          std::lround(smallGoals * std::pow(largeGoals / smallGoals, at))),
                      grid.densities[densities[static_cast<std::size_t>(step) % densities.size()]]});
  }
  const CostRate::Size top = ladder.back();
  for (std::size_t d = 0; d < densities.size(); ++d) {
    if (d != steps % densities.size()) ladder.push_back({top.nodeCount, top.goalCount,
                                                         grid.densities[densities[d]]});
  }
  // The largest networks with fewer goals are other instances, as slow as the top's or slower:
  // one case says little of a routing whose cases scatter by a factor of 3.
  std::vector<double> goalCounts(grid.goalCounts.begin(), grid.goalCounts.end());
  for (std::size_t g : spreadDensities(goalCounts)) {
    const auto goals = static_cast<std::uint32_t>(goalCounts[g]);
    if (goals >= top.goalCount) continue;
    for (std::size_t d : densities) ladder.push_back({top.nodeCount, goals, grid.densities[d]});
  }
  return ladder;
}

// The first case of `config`'s sweep drawn at `size`.
std::optional<CaseWork> caseOfSize(const ExperimentConfig& config, std::uint32_t seed,
                                   const CostRate::Size& size) {
  ExperimentConfig sized = config;
  sized.Nodes = {size.nodeCount, size.nodeCount, 1};
  sized.Goals_num.beg = size.goalCount;
  if (config.network == nullptr) sized.Dense = {size.density, size.density, 1};
  return firstCaseOf(sized, seed);
}

// Times the routings up the ladder while the next case's expected time fits the budget left.
void timeRoutings(const ExperimentConfig& config, std::uint32_t seed, const SweepGrid& grid,
                  double budgetMilliseconds, CostRate& rate) {
  const std::vector<RoutingName> names = routingNames(config.Routings);
  if (names.empty()) return;
  std::vector<RoutingSample> samples;
  const double start = elapsedMilliseconds();
  for (const CostRate::Size& size : routingLadder(grid)) {
    const double left = budgetMilliseconds - (elapsedMilliseconds() - start);
    if (!samples.empty() &&
        routingCaseMilliseconds(fitRoutingCosts(samples, names),
                                expectedLinks(size.nodeCount, size.density),
                                size.goalCount) > left) {
      break;
    }
    const std::optional<CaseWork> work = caseOfSize(config, seed, size);
    if (!work) continue;  // a network drawn without links
    const SweepPoint& drawn = work->record.point;
    CaseRecord record = work->record;
    samples.push_back({expectedLinks(drawn.nodeCount, drawn.density),
                       static_cast<double>(drawn.goalCount), routeCase(*work, names, record)});
    rate.routingCases.push_back({drawn.nodeCount, drawn.goalCount, drawn.density});
  }
  rate.routingMilliseconds = elapsedMilliseconds() - start;
  rate.routingCosts = fitRoutingCosts(samples, names);
}

// The routings' time of this run's `work`: their expected time over the sweep's cases that have
// links, as a share of them. A size is a product of the levels' values, so each sum over the
// grid is a product of sums over the levels.
double routingsMilliseconds(const CostRate& rate, const SweepGrid& grid, const SweepWork& work) {
  std::uint64_t linkedNodeCounts = 0;
  for (std::uint32_t nodes : grid.nodeCounts) linkedNodeCounts += nodes >= 2 ? 1 : 0;
  const double cases = static_cast<double>(linkedNodeCounts) *
                       static_cast<double>(grid.densities.size() * grid.goalCounts.size());
  if (cases == 0) return 0;
  double total = 0;
  for (const CostRate::RoutingCost& cost : rate.routingCosts) {
    double nodeSum = 0, densitySum = 0, goalSum = 0;
    for (std::uint32_t nodes : grid.nodeCounts) {
      if (nodes >= 2) nodeSum += std::pow(expectedLinks(nodes, 1), cost.linksExponent);
    }
    for (double density : grid.densities) densitySum += std::pow(density, cost.linksExponent);
    for (std::uint32_t goals : grid.goalCounts) goalSum += std::pow(goals, cost.goalsExponent);
    total += cost.coefficient * nodeSum * densitySum * goalSum;
  }
  return total / cases * static_cast<double>(work.cases);
}

}  // namespace

CostRate timeOptimizerRuns(const ExperimentConfig& config, std::uint32_t seed,
                           double budgetMilliseconds) {
  const std::vector<CaseWork> samples =
      calibrationCases(config, seed, listSweep(config, SweepPlan::largestPlannedLevel));
  CostRate rate;
  for (const CaseWork& sample : samples) {
    const SweepPoint& point = sample.record.point;
    rate.cases.push_back({point.nodeCount, point.goalCount, point.density});
  }
  if (samples.empty()) return rate;
  std::ostream discarded(nullptr);  // the optimizer's diagnostics
  double weight = 0;
  const double start = elapsedMilliseconds();
  do {
    for (const CaseWork& sample : samples) {
      const TimedRun run = runOptimizerOnce(sample.inputs(), sample.settings, 1, discarded);
      rate.milliseconds += run.milliseconds;
      weight += caseWeight(sample.record.point.nodeCount, sample.record.point.goalCount);
      ++rate.runs;
    }
  } while (elapsedMilliseconds() - start < budgetMilliseconds);
  if (weight > 0 && rate.milliseconds > 0) rate.millisecondsPerWeight = rate.milliseconds / weight;
  // The routings' growth is steeper and their cases scatter more: they get more of the time.
  timeRoutings(config, seed, listSweep(config, SweepPlan::largestPlannedLevel),
               routingBudgetShare * budgetMilliseconds, rate);
  return rate;
}

void writeDryRunReport(std::ostream& out, const ExperimentConfig& config, bool resuming,
                       std::uint64_t keptRows, const CostRate& rate) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  // The keys that print no settings line in a run.
  for (const ConfigKey& key : configKeys()) {
    if (key.settingsLabel.empty()) text << key.name << ": " << formatKeyValues(key, config) << '\n';
  }

  text << "\nDry run: config.txt was read and checked; nothing is run, and no file is\n"
          "created or changed.\n";
  const SweepGrid grid = listSweep(config, SweepPlan::largestPlannedLevel);
  if (!grid.complete) {
    text << "The sweep has a level of more than " << SweepPlan::largestPlannedLevel
         << " values: its values and cases are not listed.\n";
    out << text.str() << std::flush;
    return;
  }
  text << "Levels, outermost first:\n";
  writeLevel(text, "Nodes", grid.nodeCounts);
  writeLevel(text, "Dense", grid.densities);
  writeLevel(text, "Goals_num", grid.goalCounts);
  writeLevel(text, "Buffer", grid.bufferSizes);
  writeLevel(text, "Goals_size", grid.goalSizes);

  const SweepWork work = writeCases(text, config, grid, resuming, keptRows);
  writeWrapped(text, estimateSentence(config, grid, work, rate), 0);
  out << text.str() << std::flush;
}
