#include "validation/validation_rows.h"

#include <cstddef>

#include "driver/classic_text.h"
#include "driver/results_file.h"

namespace {

constexpr double millisecondsPerSecond = 1e3;

}  // namespace

std::string validationCaseRow(const ValidationRow& row) {
  const PredictedCase& predicted = row.predicted;
  const SimulatedCase& simulated = row.simulated;
  return classicText(caseFields(row.point), ';', predicted.lostShare, ';',
                     simulated.lostShare.mean, ';', simulated.lostShare.halfWidth, ';',
                     predicted.delay * millisecondsPerSecond, ';',
                     predicted.queueDelay * millisecondsPerSecond, ';',
                     simulated.delay.mean * millisecondsPerSecond, ';',
                     simulated.delay.halfWidth * millisecondsPerSecond, ';', simulated.packets,
                     ';', simulated.lostShare.replications, ';', simulated.precise ? 1 : 0, ';',
                     simulated.warmedUp ? 1 : 0, ';',
                     row.freshLengths ? 1 : 0, ';', row.seed, ';', row.position);
}

std::vector<std::string> validationLinkRows(const ValidationRow& row) {
  std::vector<std::string> lines;
  const std::string caseText = caseFields(row.point);
  for (std::size_t l = 0; l < row.links.size(); ++l) {
    const OptimizedLink& link = row.links[l];
    if (!(link.load > 0)) continue;
    const PredictedLink& predicted = row.predicted.links[l];
    const SimulatedLinkValues& simulated = row.simulated.links[l];
    lines.push_back(classicText(
        caseText, ';', link.from, ';', link.to, ';', link.capacity, ';', predicted.utilisation,
        ';', simulated.utilisation.mean, ';', simulated.utilisation.halfWidth, ';',
        predicted.loss, ';', simulated.loss.mean, ';', simulated.loss.halfWidth, ';',
        predicted.delay * millisecondsPerSecond, ';',
        predicted.queueDelay * millisecondsPerSecond, ';',
        simulated.delay.mean * millisecondsPerSecond, ';',
        simulated.delay.halfWidth * millisecondsPerSecond, ';', row.position));
  }
  return lines;
}

StoredValidationCase storedValidationCase(const ValidationRow& row, std::int64_t validationId) {
  const PredictedCase& predicted = row.predicted;
  const SimulatedCase& simulated = row.simulated;
  StoredValidationCase stored;
  stored.validationId = validationId;
  stored.position = row.position;
  stored.nodes = row.point.nodeCount;
  stored.dense = row.point.density;
  stored.buffer = row.point.bufferSize;
  stored.goals = row.point.goalCount;
  stored.goalsSize = row.point.goalSize;
  stored.predictedLoss = predicted.lostShare;
  stored.simulatedLoss = simulated.lostShare.mean;
  stored.lossInterval = simulated.lostShare.halfWidth;
  stored.predictedDelay = predicted.delay * millisecondsPerSecond;
  stored.queueDelay = predicted.queueDelay * millisecondsPerSecond;
  stored.simulatedDelay = simulated.delay.mean * millisecondsPerSecond;
  stored.delayInterval = simulated.delay.halfWidth * millisecondsPerSecond;
  stored.packets = simulated.packets;
  stored.replications = simulated.lostShare.replications;
  stored.lossPrecise = simulated.precise;
  stored.warmedUp = simulated.warmedUp;
  for (std::size_t l = 0; l < row.links.size(); ++l) {
    const OptimizedLink& link = row.links[l];
    if (!(link.load > 0)) continue;
    const PredictedLink& linkPredicted = predicted.links[l];
    const SimulatedLinkValues& linkSimulated = simulated.links[l];
    stored.links.push_back(
        {static_cast<std::uint32_t>(l), link.from, link.to, link.capacity,
         linkPredicted.utilisation, linkSimulated.utilisation.mean,
         linkSimulated.utilisation.halfWidth, linkPredicted.loss, linkSimulated.loss.mean,
         linkSimulated.loss.halfWidth, linkPredicted.delay * millisecondsPerSecond,
         linkPredicted.queueDelay * millisecondsPerSecond,
         linkSimulated.delay.mean * millisecondsPerSecond,
         linkSimulated.delay.halfWidth * millisecondsPerSecond});
  }
  return stored;
}
