#include "validation/validation_rows.h"

#include <cstddef>
#include <optional>

#include "driver/classic_text.h"
#include "driver/results_file.h"

namespace {

constexpr double millisecondsPerSecond = 1e3;

std::optional<double> boundOf(const LossEstimate& loss) {
  if (loss.observed()) return std::nullopt;
  return loss.bound;
}

LossAndDelay comparedLossAndDelay(double predictedLoss, const Estimate& simulatedLoss,
                                  double predictedDelay, double queueDelay,
                                  const Estimate& simulatedDelay) {
  return {predictedLoss,
          simulatedLoss.mean,
          simulatedLoss.halfWidth,
          predictedDelay * millisecondsPerSecond,
          queueDelay * millisecondsPerSecond,
          simulatedDelay.mean * millisecondsPerSecond,
          simulatedDelay.halfWidth * millisecondsPerSecond};
}

}  // namespace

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
  stored.compared = comparedLossAndDelay(predicted.lostShare, simulated.loss.share,
                                         predicted.delay, predicted.queueDelay, simulated.delay);
  stored.packets = simulated.packets;
  stored.replications = simulated.loss.share.replications;
  stored.lossPrecise = simulated.precise;
  stored.warmedUp = simulated.warmedUp;
  stored.lossBound = boundOf(simulated.loss);
  for (std::size_t l = 0; l < row.links.size(); ++l) {
    const OptimizedLink& link = row.links[l];
    if (!(link.load > 0)) continue;
    const PredictedLink& linkPredicted = predicted.links[l];
    const SimulatedLinkValues& linkSimulated = simulated.links[l];
    stored.links.push_back({static_cast<std::uint32_t>(l), link.from, link.to, link.capacity,
                            linkPredicted.utilisation, linkSimulated.utilisation.mean,
                            linkSimulated.utilisation.halfWidth,
                            comparedLossAndDelay(linkPredicted.loss, linkSimulated.loss.share,
                                                 linkPredicted.delay, linkPredicted.queueDelay,
                                                 linkSimulated.delay),
                            boundOf(linkSimulated.loss), linkSimulated.warmedUp});
  }
  return stored;
}

namespace {

// The seven fields of a LossAndDelay with the loss's bound after its interval (0 for a loss
// observed), each after a ";".
std::string lossAndDelayFields(const LossAndDelay& compared, std::optional<double> lossBound) {
  return classicText(';', compared.predictedLoss, ';', compared.simulatedLoss, ';',
                     compared.lossInterval, ';', lossBound.value_or(0), ';',
                     compared.predictedDelay, ';', compared.queueDelay, ';',
                     compared.simulatedDelay, ';', compared.delayInterval);
}

}  // namespace

std::string validationCaseRow(const ValidationRow& row, const StoredValidationCase& stored) {
  return classicText(caseFields(row.point), lossAndDelayFields(stored.compared, stored.lossBound),
                     ';',
                     stored.packets, ';', stored.replications, ';', stored.lossPrecise ? 1 : 0,
                     ';', stored.warmedUp ? 1 : 0, ';', row.freshLengths ? 1 : 0, ';', row.seed,
                     ';', row.position);
}

std::vector<std::string> validationLinkRows(const ValidationRow& row,
                                            const StoredValidationCase& stored) {
  std::vector<std::string> lines;
  const std::string caseText = caseFields(row.point);
  for (const StoredValidationLink& link : stored.links) {
    lines.push_back(classicText(caseText, ';', link.from, ';', link.to, ';', link.capacity, ';',
                                link.predictedUtilisation, ';', link.simulatedUtilisation, ';',
                                link.utilisationInterval,
                                lossAndDelayFields(link.compared, link.lossBound), ';',
                                link.warmedUp ? 1 : 0, ';', row.position));
  }
  return lines;
}
