#include "optimizer/link_model.h"

#include <cmath>
#include <utility>

#include "queueing/buffer_size.h"

double shiftedSigmoid(double x) { return 1 / (std::exp(-(x - 4)) + 1); }

namespace {

constexpr double kUnusable = 1e20;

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
  lines_.flags(format.flags());
  lines_.precision(format.precision());
  lines_.fill(format.fill());
  lines_.imbue(format.getloc());
}

double LinkModel::delayAt(double utilisation, double load, std::int32_t linkBuffer) const {
  return delayModel_->delay(utilisation, load, packetBits_, linkBuffer);
}

void LinkModel::evaluateLoss(double load, double linkCapacity, std::int32_t linkBuffer,
                             LinkEvaluation& evaluation) const {
  if (load < 0) {
    evaluation.report = LinkReport::negativeLoad;
    return;
  }
  evaluation.report = LinkReport::none;
  if (linkCapacity == 0) {
    evaluation.loss = 1;
    return;
  }
  const double rho = load / linkCapacity;
  if (mode_ == LinkMode::lightLoad) {
    // A NaN utilisation takes the surrogate.
    evaluation.loss = rho >= 0.98 ? 1 : std::pow(rho / static_cast<double>(linkBuffer), 1.5) * 1e-30;
  } else if (epsilon_ > std::fabs(rho - 1)) {
    // Inside the saturation window the loss formula is 0/0; its limit 1/(K+1) stands in.
    evaluation.loss = 1.0 / static_cast<double>(offsetBufferSize(linkBuffer, 1));
  } else {
    evaluation.loss = lossModel_->probability(rho, linkBuffer);
  }
  if (evaluation.loss < 0) {
    evaluation.loss = 0;
    evaluation.report = LinkReport::negativeLoss;
  }
}

void LinkModel::evaluateDelay(double load, double linkCapacity, std::int32_t linkBuffer,
                              LinkEvaluation& evaluation) const {
  if (linkCapacity == 0) {
    evaluation.delay = kUnusable;
    return;
  }
  const double rho = load / linkCapacity;
  if (mode_ == LinkMode::lightLoad) {
    evaluation.delay = rho >= 0.98 ? delayAt(rho, load, linkBuffer)
                                   : (rho * 1e-30) / static_cast<double>(linkBuffer);
  } else if (epsilon_ > std::fabs(rho - 1)) {
    // Just below saturation, whichever side of 1 the utilisation lies.
    evaluation.delay = delayAt(1 - epsilon_, load, linkBuffer);
  } else {
    evaluation.delay = rho == 0 ? 0 : delayAt(rho, load, linkBuffer);
  }
}

void LinkModel::noteReport(std::string& diagnostic, LinkReport report, double load,
                           double linkCapacity, std::int32_t linkBuffer) const {
  lines_.str("");
  printReportLines(lines_, report, load, linkCapacity, linkBuffer);
  diagnostic += lines_.str();
}

MarginalValues LinkModel::marginal(double load, double linkCapacity, std::int32_t linkBuffer,
                                   const LinkEvaluation* atLoad) const {
  MarginalValues result;
  if (linkCapacity == 0) {
    result.loss = kUnusable;
    result.delay = kUnusable;
    return result;
  }
  LinkEvaluation base;
  if (atLoad != nullptr) {
    base = *atLoad;
  } else {
    evaluate(load, linkCapacity, linkBuffer, base);
  }
  note(result.diagnostic, base.report, load, linkCapacity, linkBuffer);
  if (base.report == LinkReport::negativeLoad) {  // nothing to work from: unusable
    result.loss = kUnusable;
    result.delay = kUnusable;
    return result;
  }
  const double lost = base.loss * load;
  const double carried = load - lost;

  // Look for the offered load whose carried part at (load + 0.001) equals the carried part now.
  double offered = load;
  double trialLoad = load;
  LinkEvaluation trial;
  for (int evaluation = 0; evaluation < 1000; ++evaluation) {
    trialLoad = offered;
    evaluateLoss(trialLoad + 0.001, linkCapacity, linkBuffer, trial);  // the delay comes below
    note(result.diagnostic, trial.report, trialLoad + 0.001, linkCapacity, linkBuffer);
    const double shortfall = (carried - trialLoad) + trial.loss * trialLoad;
    if (shortfall < 1e-8) break;  // converged (or overshot) before the cut-off is looked at
    if (trial.loss > 0.7) {
      result.loss = kUnusable;
      result.delay = kUnusable;
      return result;
    }
    offered = trialLoad + shortfall;
  }
  evaluateDelay(trialLoad + 0.001, linkCapacity, linkBuffer, trial);
  result.loss = (trial.loss * trialLoad - lost) / 0.001 + trial.loss;
  result.delay = (trial.delay - base.delay) / 0.001;
  if (result.delay < 0) {
    lines_.str("");
    lines_ << "Error time_z: " << result.delay << std::endl;
    printLinkLine(lines_, load, linkCapacity, linkBuffer);
    result.diagnostic += lines_.str();
  }
  return result;
}

