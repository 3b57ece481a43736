#pragma once
// What a case sets for its optimizer runs, and the inputs the runs borrow from it.

#include <cstdint>
#include <string>

#include "instance/goals.h"
#include "instance/matrix.h"
#include "optimizer/limits.h"
#include "queueing/model_registry.h"

struct OptimizerSettings {
  // Weight of the delay term against the loss term, in the link metric and the goal function.
  double delayWeight = 0.0;
  double packetBits = 8000.0;  // packet length handed to the delay model
  // The near-saturation window of the queueing link model, the loading's settling threshold
  // while every goal is fully admitted, and the run's convergence threshold.
  double epsilon = 1e-8;
  std::uint32_t iterationLimit = kIterationLimit;  // at least 1
  std::uint32_t loadingCycles = kLoadingCycles;    // at least 1
  double admissionStep = kAdmissionStep;           // above 0
  // Names in queueing/model_registry.h.
  std::string lossModel{kDefaultLossModel};
  std::string delayModel{kDefaultDelayModel};
};

// Empty when the settings can be run; otherwise what is wrong, an unknown model with the names
// there are.
std::string settingsError(const OptimizerSettings& settings);

// What the runs of a case borrow; the case keeps ownership and every cell unchanged. Cell (i, j)
// is the link i -> j; capacity 0 means no link (the diagonal included).
struct OptimizerInputs {
  std::uint32_t nodeCount = 0;  // at least 1
  std::uint32_t goalCount = 0;
  DoubleMatrix capacity = nullptr;
  UIntMatrix bufferSize = nullptr;
  const Goal* goals = nullptr;  // goalCount goals, sizes set
};
