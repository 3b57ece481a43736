#pragma once
// The ten timed optimizer runs of one case and what its record gets from them.

#include <cstdint>
#include <ostream>
#include <span>

#include "optimizer/optimizer_settings.h"
#include "sweep/experiment_config.h"
#include "sweep/case_record.h"
#include "sweep/optimizer_run.h"

// The settings of a case's runs as `config` gives them: the design's delay weight 0, packets of
// 8000 bits and epsilon 1e-8 with the finite-buffer models, which no key changes yet.
OptimizerSettings optimizerSettings(const ExperimentConfig& config);

// The fastest of `milliseconds`, and their median (for an even count the mean of the two in the
// middle: of ten runs, the fifth and sixth fastest). At least one value.
double fastestRun(std::span<const double> milliseconds);
double medianRun(std::span<const double> milliseconds);

// Writes the "Overall optimization time: " line and completes `record` with the tenth run's
// figures and the times of the runs, whose mean is `meanMilliseconds`.
void closeTimedCase(const TimedRun& tenth, std::span<const double> runMilliseconds,
                    double meanMilliseconds, std::ostream& console, CaseRecord& record);

// The ten runs in a row, then closeTimedCase. The mean divides the interval that covers the ten
// runs together with the tenth run's console line.
void runTimedCase(const OptimizerInputs& inputs, const OptimizerSettings& settings,
                  std::ostream& console, CaseRecord& record);
