// Whole optimization runs of the optimizer against the literal reference on many seeded random
// instances: results, ways, final matrices and the complete diagnostics text must agree bit
// for bit. A failure names the instance index and every parameter needed to rebuild it;
// NETSWEEP_STRESS_ONLY=<index> reruns that instance alone, NETSWEEP_STRESS_INSTANCES=<count>
// changes how many run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "optimizer/routing_optimizer.h"
#include "tests/optimizer/comparison.h"
#include "tests/optimizer/optimizer_access.h"
#include "tests/optimizer/reference_optimizer.h"
#include "tests/optimizer/test_instance.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The sanitizers slow the runs about tenfold; a fifth of the instances (400 of each kind) still
// prints every diagnostic that the coverage checks below ask for.
unsigned instanceCount(unsigned fullCount) {
  if (const char* text = std::getenv("NETSWEEP_STRESS_INSTANCES")) {
    return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
  }
  return kSanitized ? fullCount / 5 : fullCount;
}

struct RunSummary {
  std::string difference;  // empty when both agree
  bool completed = false;  // went past the early stop
  std::string diagnostics;
};

RunSummary compareRun(const InstanceParams& params) {
  TestInstance instance(params);
  std::ostringstream optimizerText;
  std::ostringstream referenceText;
  RoutingOptimizer optimizer(inputsOf(instance), settingsOf(params), optimizerText);
  ReferenceOptimizer reference(instance.nodeCount, instance.goalCount(), params.delayWeight,
                               params.packetBits, params.epsilon, instance.capacity,
                               instance.bufferSize, instance.goals.data(), referenceText);
  optimizer.optimize();
  reference.optimize();

  RunSummary summary;
  summary.diagnostics = referenceText.str();
  summary.completed = !reference.ways().empty() && !reference.ways()[0].ways.empty();
  summary.difference = resultDifference(optimizer, reference);
  if (summary.difference.empty()) {
    summary.difference = textDifference(optimizerText.str(), referenceText.str());
  }
  // Without goals nothing is computed; an early stop leaves the loading matrices unwritten.
  if (summary.difference.empty() && !reference.ways().empty()) {
    summary.difference = searchMatrixDifference(optimizer, reference);
  }
  if (summary.difference.empty() && summary.completed) {
    summary.difference = loadingMatrixDifference(optimizer, reference);
  }
  return summary;
}

// What a set of runs reached: how many went past the early stop, and which diagnostics tags
// appeared at least once.
struct Coverage {
  unsigned runs = 0;
  unsigned completed = 0;
  std::string tags;
  bool seen(const char* tag) const { return tags.find(tag) != std::string::npos; }
};

Coverage runStress(unsigned fullCount, bool adversarial) {
  Coverage coverage;
  unsigned first = 0;
  unsigned count = instanceCount(fullCount);
  if (const char* only = std::getenv("NETSWEEP_STRESS_ONLY")) {
    first = static_cast<unsigned>(std::strtoul(only, nullptr, 10));
    count = 1;
  }
  for (unsigned index = first; index < first + count; ++index) {
    const InstanceParams params = stressParams(index, adversarial);
    const RunSummary summary = compareRun(params);
    ++coverage.runs;
    if (summary.completed) ++coverage.completed;
    for (const char* tag : {"E1\n", "E2\n", "E3\n", "E4\n", "E7\n", "Error time_z: ",
                            "ErrorFloyd!", "Way not found!!! ", "Admission stopped: "}) {
      if (!coverage.seen(tag) && summary.diagnostics.find(tag) != std::string::npos) {
        coverage.tags += tag;
      }
    }
    if (!summary.difference.empty()) {
      ADD_FAILURE() << "instance " << index << " (" << describe(params)
                    << "): " << summary.difference;
      break;  // one reproducible instance is what is needed; later ones would repeat it
    }
  }
  return coverage;
}

TEST(OptimizerStressTest, DriverLikeInstancesMatchTheReference) {
  const Coverage coverage = runStress(2000, false);
  // The instance mix must keep exercising the whole iteration, not only the early stop.
  if (coverage.runs > 1) {
    EXPECT_GT(coverage.completed * 3, coverage.runs);
  }
  RecordProperty("completed_runs", static_cast<int>(coverage.completed));
}

TEST(OptimizerStressTest, AdversarialInstancesMatchTheReference) {
  const Coverage coverage = runStress(2000, true);
  if (coverage.runs > 1) {
    EXPECT_GT(coverage.completed * 4, coverage.runs);
  }
  if (coverage.runs >= 40) {
    // The edits must keep reaching the diagnostics and the bounded endings of the loops.
    for (const char* tag : {"E2\n", "E3\n", "E4\n", "E7\n", "Way not found!!! ",
                            "Admission stopped: "}) {
      EXPECT_TRUE(coverage.seen(tag)) << "no instance printed " << tag;
    }
  }
  RecordProperty("completed_runs", static_cast<int>(coverage.completed));
}

}  // namespace
