#pragma once
// The sentinels, limits and thresholds of the optimizer, each defined here once with its
// meaning. The limits that a case may set (iterations, loading cycles, admission step) are the
// defaults of OptimizerSettings.

#include <cstdint>

#include "queueing/model_limits.h"

// An unusable or unavailable value: the delay of a missing link, both marginal values of a
// missing or saturated link, and both totals of a loading or admission that did not settle.
inline constexpr double kUnusable = 1e20;
// The goal function before a run completes (the unbounded delay of the queueing models).
inline constexpr double kNoGoalFunction = kUnboundedDelay;

// The run: at most this many iterations; each one's new ways weigh this factor more.
inline constexpr std::uint32_t kIterationLimit = 50;
inline constexpr double kWayWeightGrowth = 1.005;

// The loading: at most this many cycles to settle; once a goal is not fully admitted the
// losses settle within this threshold instead of epsilon.
inline constexpr std::uint32_t kLoadingCycles = 5;
inline constexpr double kAdmittedSettlingThreshold = 1e-4;
// A link (or one of its classes) losing more than this is overloaded.
inline constexpr double kOverloadLoss = 0.5;
// A settled link losing more than this is reported with its metric (E3).
inline constexpr double kReportedLinkLoss = 0.9;

// Admission lowers a goal's transfer ratio by this step per listing of one of its links.
inline constexpr double kAdmissionStep = 0.05;

// The way search reports a composed way losing more than this, or of a metric above this in
// magnitude ("ErrorFloyd!").
inline constexpr double kReportedWayLoss = 0.9;
inline constexpr double kReportedWayMetric = 100.0;

// Link evaluation. The first metrics judge every link at the probe load. The light-load mode
// gives certain loss from the saturation utilisation on, and below it surrogate values of
// this scale.
inline constexpr double kProbeLoad = 1.0;
inline constexpr double kLightLoadSaturation = 0.98;
inline constexpr double kLightLoadScale = 1e-30;

// Marginal values: the extra offered load they measure, the carried-load shortfall at which
// the search for the matching offered load has converged, the trial loss above which the link
// counts as saturated, and the most trials made.
inline constexpr double kMarginalStep = 0.001;
inline constexpr double kMarginalTolerance = 1e-8;
inline constexpr double kSaturatedTrialLoss = 0.7;
inline constexpr int kMarginalTrials = 1000;
