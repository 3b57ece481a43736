/*
 * Checks the settings in a fixed order and returns the text of the first failure, so later
 * problems stay unreported until it is resolved.
 */
#include "optimizer/optimizer_settings.h"

std::string settingsError(const OptimizerSettings& settings) {
  if (settings.iterationLimit < 1) return "the iteration limit must be at least 1";
  if (settings.loadingCycles < 1) return "the loading's cycle limit must be at least 1";
  // Negated so that NaN is refused too.
  if (!(settings.admissionStep > 0)) return "the admission step must be above 0";
  if (ModelChoice<LossProbability> loss = chooseLossModel(settings.lossModel); !loss) {
    return loss.error;
  }
  if (ModelChoice<Delay> delay = chooseDelayModel(settings.delayModel); !delay) {
    return delay.error;
  }
  return {};
}
