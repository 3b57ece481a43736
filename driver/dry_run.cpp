#include "driver/dry_run.h"

#include <algorithm>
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
    text << "Routings: routings_db.txt gets " << 1 + routings << " rows per case, "
         << (cases * (1 + routings)) << " for the " << casesText(cases) << ".\n";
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

// The estimated time of `work` from `rate`, and how it was made, as one sentence.
std::string estimateSentence(const ExperimentConfig& config, const SweepWork& work,
                             const CostRate& rate) {
  std::ostringstream sentence;
  sentence.imbue(std::locale::classic());
  if (rate.millisecondsPerWeight <= 0) {
    sentence << "Estimated time: none, for no case could be timed: every network drawn for "
                "the timing had no links.";
  } else {
    const unsigned workers = workerThreadCount(config.Threads);
    const unsigned parallel = std::max(1u, std::min(workers, availableCores()));
    const double milliseconds =
        (rate.millisecondsPerWeight * runsPerCase + rate.routingMillisecondsPerWeight) *
        work.weight / static_cast<double>(parallel);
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
    sentence << (rate.routingRounds > 0 ? " of optimizer runs and routings for the "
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
    if (rate.routingRounds > 0) {
      sentence << "; its routings took " << rate.routingMillisecondsPerWeight
               << " ms per unit of weight (" << rate.routingRounds << " cases in "
               << rate.routingMilliseconds << " ms), a rougher guess: their cost, max_flow's "
               << "above all, follows the weight less closely than the optimizer's";
    }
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

// The routings of `samples` as a case computes them after its runs; the optimizer's row is
// timed in full, as for a case whose runs did not stop early.
void timeRoutings(const std::vector<CaseWork>& samples, const std::vector<RoutingName>& names,
                  double budgetMilliseconds, CostRate& rate) {
  if (names.empty() || samples.empty()) return;
  double weight = 0;
  const double start = elapsedMilliseconds();
  do {
    for (const CaseWork& sample : samples) {
      CaseRecord record = sample.record;
      const double caseStart = elapsedMilliseconds();
      routeCase(sample, names, record);
      rate.routingMilliseconds += elapsedMilliseconds() - caseStart;
      weight += caseWeight(sample.record.point.nodeCount, sample.record.point.goalCount);
      ++rate.routingRounds;
    }
  } while (elapsedMilliseconds() - start < budgetMilliseconds);
  if (weight > 0) rate.routingMillisecondsPerWeight = rate.routingMilliseconds / weight;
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
  timeRoutings(samples, routingNames(config.Routings), budgetMilliseconds, rate);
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
  writeWrapped(text, estimateSentence(config, work, rate), 0);
  out << text.str() << std::flush;
}
