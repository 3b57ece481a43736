/*
 * Computes a link's loss and delay at a load, then how fast both grow when a little more traffic
 * is offered. Loss is worked out first, because that step screens out a negative load and the
 * delay step relies on it. The mode picks surrogate values or the queueing models for both. The
 * marginal search starts from a base evaluation, repeats the loss step at trial loads and takes
 * the delay once at the end. Diagnostic text is composed in one mutable stream shared by the const
 * methods, so concurrent calls on one object would mix their lines.
 */
#include "optimizer/link_model.h"

#include <cmath>
#include <utility>

#include "optimizer/limits.h"
#include "queueing/buffer_size.h"

// Rises from about 0.018 at x = 0 through 0.5 at x = 4 towards 1; at kUnusable the exponential
// underflows to 0 and the result is exactly 1.
double shiftedSigmoid(double x) { return 1 / (std::exp(-(x - 4)) + 1); }

namespace {

void printLinkLine(std::ostream& out, double load, double linkCapacity, std::int32_t linkBuffer) {
  out << load << '\t' << linkCapacity << '\t' << linkBuffer << std::endl;
}

}  // namespace

void printReportLines(std::ostream& out, LinkReport report, double load, double linkCapacity,
                      std::int32_t linkBuffer) {
  switch (report) {
    case LinkReport::none:
      return;
    case LinkReport::negativeLoad:
      out << "E7" << std::endl;
      printLinkLine(out, load, linkCapacity, linkBuffer);
      return;
    case LinkReport::negativeLoss:
      printLinkLine(out, load, linkCapacity, linkBuffer);
      out << "E4" << std::endl;
      return;
  }
}

void printLines(std::ostream& out, const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The end lies just past the newline, so each write includes it; a last piece without a
    // newline is still written.
    end = end == std::string::npos ? text.size() : end + 1;
    out.write(text.data() + start, static_cast<std::streamsize>(end - start));
    out.flush();
    start = end;
  }
}

LinkModel::LinkModel(std::shared_ptr<LossProbability> lossModel, std::shared_ptr<Delay> delayModel,
                     double epsilon, double packetBits, double delayWeight,
                     const std::ostream& format)
    : lossModel_(std::move(lossModel)),
      delayModel_(std::move(delayModel)),
      epsilon_(epsilon),
      packetBits_(packetBits),
      delayWeight_(delayWeight),
      sigmoidAtZero_(shiftedSigmoid(0.0)),
      sigmoidAtUnusable_(shiftedSigmoid(kUnusable)) {
  // The format is copied once, so later changes to that stream's format do not reach the
  // diagnostics.
  lines_.flags(format.flags());
  lines_.precision(format.precision());
  lines_.fill(format.fill());
  lines_.imbue(format.getloc());
}

double LinkModel::modelDelay(double utilisation, double load, std::int32_t linkBuffer) const {
  return delayModel_->delay(utilisation, load, packetBits_, linkBuffer);
}

LinkModel::LossValue LinkModel::lossAt(double load, double linkCapacity,
                                       std::int32_t linkBuffer) const {
  // Tested before the capacity, so a negative load is reported even for a missing link.
  if (load < 0) return {0, LinkReport::negativeLoad};
  if (linkCapacity == 0) return {1, LinkReport::none};
  const double rho = load / linkCapacity;
  double loss;
  // For example, utilisation 0.1 with a buffer of 10 gives 0.01^1.5 * 1e-30 = 1e-33.
  if (mode_ == LinkMode::lightLoad) {
    // A NaN utilisation takes the surrogate.
    loss = rho >= kLightLoadSaturation
               ? 1
               : std::pow(rho / static_cast<double>(linkBuffer), 1.5) * kLightLoadScale;
  } else if (epsilon_ > std::fabs(rho - 1)) {
    // Inside the saturation window the loss formula is 0/0; its limit 1/(K+1) stands in.
    loss = 1.0 / static_cast<double>(offsetBufferSize(linkBuffer, 1));
  } else {
    loss = lossModel_->probability(rho, linkBuffer);
  }
  // A NaN loss fails this test and is passed on without a report.
  if (loss < 0) return {0, LinkReport::negativeLoss};
  return {loss, LinkReport::none};
}

double LinkModel::delayAt(double load, double linkCapacity, std::int32_t linkBuffer) const {
  if (linkCapacity == 0) return kUnusable;
  const double rho = load / linkCapacity;
  if (mode_ == LinkMode::lightLoad) {
    // From utilisation 0.98 on, the delay comes from the real model even in this mode, while the
    // loss is simply 1.
    return rho >= kLightLoadSaturation ? modelDelay(rho, load, linkBuffer)
                                       : (rho * kLightLoadScale) / static_cast<double>(linkBuffer);
  }
  if (epsilon_ > std::fabs(rho - 1)) {
    // Just below saturation, whichever side of 1 the utilisation lies.
    return modelDelay(1 - epsilon_, load, linkBuffer);
  }
  // An idle link has delay 0 without asking the model.
  return rho == 0 ? 0 : modelDelay(rho, load, linkBuffer);
}

void LinkModel::noteReport(std::string& diagnostic, LinkReport report, double load,
                           double linkCapacity, std::int32_t linkBuffer) const {
  // Empties the text of the previous diagnostic but keeps the number format.
  lines_.str("");
  printReportLines(lines_, report, load, linkCapacity, linkBuffer);
  diagnostic += lines_.str();
}

MarginalValues LinkModel::marginal(double load, double linkCapacity,
                                   std::int32_t linkBuffer) const {
  // A missing link keeps these defaults, which marginalFrom() never reads because it returns
  // first.
  LinkEvaluation base;
  if (linkCapacity != 0) evaluate(load, linkCapacity, linkBuffer, base);
  return marginalFrom(load, linkCapacity, linkBuffer, base.loss, base.delay, base.report);
}

MarginalValues LinkModel::marginalFrom(double load, double linkCapacity, std::int32_t linkBuffer,
                                       double baseLoss, double baseDelay,
                                       LinkReport baseReport) const {
  MarginalValues result;
  if (linkCapacity == 0) {
    result.loss = kUnusable;
    result.delay = kUnusable;
    return result;
  }
  note(result.diagnostic, baseReport, load, linkCapacity, linkBuffer);
  if (baseReport == LinkReport::negativeLoad) {  // nothing to work from: unusable
    result.loss = kUnusable;
    result.delay = kUnusable;
    return result;
  }
  const double lost = baseLoss * load;
  const double carried = load - lost;

  // Look for the offered load whose carried part at (load + step) equals the carried part now.
  double offered = load;
  double trialLoad = load;
  double trialLoss = 0;
  // Each round raises the offered load by the carried traffic still lacking. With load 1 and base
  // loss 0.1, 0.9 is carried; a trial loss of 0.102 leaves a shortfall of 0.002, so the next trial
  // is 1.002.
  for (int evaluation = 0; evaluation < kMarginalTrials; ++evaluation) {
    trialLoad = offered;
    // A trial load is never negative: the load is not, and the shortfall added is positive.
    const LossValue trial = lossAt(trialLoad + kMarginalStep, linkCapacity, linkBuffer);
    trialLoss = trial.loss;
    note(result.diagnostic, trial.report, trialLoad + kMarginalStep, linkCapacity, linkBuffer);
    const double shortfall = (carried - trialLoad) + trialLoss * trialLoad;
    // Converged (or overshot) before the cut-off is looked at.
    if (shortfall < kMarginalTolerance) break;
    // A link losing everything at both loads does not get here: its shortfall is 0, so it leaves
    // by the break above with marginal loss 1.
    if (trialLoss > kSaturatedTrialLoss) {
      result.loss = kUnusable;
      result.delay = kUnusable;
      return result;
    }
    offered = trialLoad + shortfall;
  }
  // Uses trialLoad, not offered: when the trials run out, offered has already moved on, and the
  // delay must belong to the same load as trialLoss.
  const double trialDelay = delayAt(trialLoad + kMarginalStep, linkCapacity, linkBuffer);
  // The first term is the growth of lost traffic per unit of step, the second the loss of the step
  // itself. An unchanged loss of 0.1 that converges at once gives 0 + 0.1.
  result.loss = (trialLoss * trialLoad - lost) / kMarginalStep + trialLoss;
  result.delay = (trialDelay - baseDelay) / kMarginalStep;
  // A falling delay is only reported; the negative value is still returned.
  if (result.delay < 0) {
    lines_.str("");
    lines_ << "Error time_z: " << result.delay << std::endl;
    printLinkLine(lines_, load, linkCapacity, linkBuffer);
    result.diagnostic += lines_.str();
  }
  return result;
}
