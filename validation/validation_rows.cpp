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
