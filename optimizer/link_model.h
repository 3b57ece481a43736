#pragma once
// How the optimizer judges one link: its loss and delay at a load (the evaluation), and how both
// grow for a little more offered load (the marginal values), from which the link metric comes.
//
// A link is its load, its capacity (0: no link) and its buffer size K, taken as a 32-bit signed
// integer. Every operation here is a pure function of those and of the settings fixed at
// construction (the two queueing models, epsilon, packet length, delay weight) and the mode.
// Each one hands back the diagnostic its computation calls for instead of printing it, so that
// a caller that keeps a result can print the same diagnostic again whenever it reuses it.
//
// Sentinels and limits are those of optimizer/limits.h: kUnusable is the delay of a missing
// link and both marginal values of a missing or saturated link.

#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "optimizer/limits.h"
#include "optimizer/link_mode.h"
#include "queueing/delay.h"
#include "queueing/loss_probability.h"

// 1 / (1 + e^-(x - 4)), evaluated as x - 4, negated, exponentiated, plus 1, reciprocal.
double shiftedSigmoid(double x);

// The diagnostic an evaluation calls for.
enum class LinkReport : std::uint8_t {
  none,
  negativeLoad,  // "E7", then the link line; neither output is written
  negativeLoss,  // the link line, then "E4"; the loss is set to 0
};

// Prints what `report` calls for, with the link line of (load, capacity, buffer).
void printReportLines(std::ostream& out, LinkReport report, double load, double linkCapacity,
                      std::int32_t linkBuffer);
inline void printLinkReport(std::ostream& out, LinkReport report, double load, double linkCapacity,
                            std::int32_t linkBuffer) {
  if (report != LinkReport::none) printReportLines(out, report, load, linkCapacity, linkBuffer);
}

// Writes `text` (whole diagnostic lines) to `out`, flushing after every line as the lines were
// flushed when they were first printed.
void printLines(std::ostream& out, const std::string& text);
inline void printKeptText(std::ostream& out, const std::string& text) {
  if (!text.empty()) printLines(out, text);
}

// A link's evaluation at one load, with its diagnostic. After negativeLoad, loss and delay are
// whatever the caller had.
struct LinkEvaluation {
  double loss = 0;
  double delay = 0;
  LinkReport report = LinkReport::none;
};

struct MarginalValues {
  double loss = 0;
  double delay = 0;
  // The diagnostic lines the computation calls for, in order; empty for none.
  std::string diagnostic;
};

class LinkModel {
 public:
  // `format` is the stream the diagnostics will go to: their numbers are written as it writes
  // them.
  LinkModel(std::shared_ptr<LossProbability> lossModel, std::shared_ptr<Delay> delayModel,
            double epsilon, double packetBits, double delayWeight, const std::ostream& format);
  LinkModel(const LinkModel&) = delete;
  LinkModel& operator=(const LinkModel&) = delete;

  LinkMode mode() const { return mode_; }
  void setMode(LinkMode mode) { mode_ = mode; }
  double epsilon() const { return epsilon_; }
  double packetBits() const { return packetBits_; }
  double delayWeight() const { return delayWeight_; }
  const LossProbability& lossModel() const { return *lossModel_; }
  const Delay& delayModel() const { return *delayModel_; }

  // Loss and delay at `load`. A negative load writes neither output (negativeLoad); a negative
  // loss becomes 0 (negativeLoss). `evaluation` keeps what it held where nothing is written.
  void evaluate(double load, double linkCapacity, std::int32_t linkBuffer,
                LinkEvaluation& evaluation) const {
    const LossValue loss = lossAt(load, linkCapacity, linkBuffer);
    evaluation.report = loss.report;
    if (loss.report == LinkReport::negativeLoad) return;
    evaluation.loss = loss.loss;
    evaluation.delay = delayAt(load, linkCapacity, linkBuffer);
  }

  // Growth of the link's loss and delay for kMarginalStep more offered load at the same carried
  // load, found by trying offered loads until the carried part at (trial + kMarginalStep)
  // matches. Both are kUnusable for a missing link (silently) and when a trial loss exceeds
  // kSaturatedTrialLoss. A negative load has no evaluation to start from: its E7 is reported
  // and both values are kUnusable.
  // `atLoad`, when given, is this link's evaluation at `load` (its diagnostic included), which
  // the computation would otherwise make first.
  //
  // Of the trial loads only the last one's delay is used, so only that one is computed: the
  // delay is a pure function of the load, whichever model gives it, and its computation prints
  // nothing (the evaluation's diagnostics come from the loss alone).
  MarginalValues marginal(double load, double linkCapacity, std::int32_t linkBuffer) const;
  MarginalValues marginal(double load, double linkCapacity, std::int32_t linkBuffer,
                          const LinkEvaluation& atLoad) const {
    return marginalFrom(load, linkCapacity, linkBuffer, atLoad.loss, atLoad.delay, atLoad.report);
  }

  // The link metric from its marginal values, (1 - w) * s(mL) + w * s(mD).
  double metric(const MarginalValues& marginal) const {
    return sigmoid(marginal.loss) * (1 - delayWeight_) + sigmoid(marginal.delay) * delayWeight_;
  }

 private:
  // shiftedSigmoid, with the two values that most links' marginal values give computed once:
  // those of a missing or saturated link (kUnusable), and those of an unloaded or lightly
  // loaded one, which are so small that x - 4 rounds to -4 (bench/README.md: what it gains).
  double sigmoid(double x) const {
    const double argument = -(x - 4);
    // == is exact here: neither key has a second representation, and NaN matches neither.
    if (argument == kAtZero) return sigmoidAtZero_;
    if (argument == kAtUnusable) return sigmoidAtUnusable_;
    return 1 / (std::exp(argument) + 1);
  }
  // The two halves of evaluate(): the loss with the diagnostic (no loss for a negative load),
  // then the delay of a load that is not negative. Values go by value, in registers.
  struct LossValue {
    double loss;
    LinkReport report;
  };
  LossValue lossAt(double load, double linkCapacity, std::int32_t linkBuffer) const;
  double delayAt(double load, double linkCapacity, std::int32_t linkBuffer) const;
  double modelDelay(double utilisation, double load, std::int32_t linkBuffer) const;
  MarginalValues marginalFrom(double load, double linkCapacity, std::int32_t linkBuffer,
                              double baseLoss, double baseDelay, LinkReport baseReport) const;
  // Appends what `report` calls for to `diagnostic`.
  void note(std::string& diagnostic, LinkReport report, double load, double linkCapacity,
            std::int32_t linkBuffer) const {
    if (report != LinkReport::none) noteReport(diagnostic, report, load, linkCapacity, linkBuffer);
  }
  void noteReport(std::string& diagnostic, LinkReport report, double load, double linkCapacity,
                  std::int32_t linkBuffer) const;

  static constexpr double kAtZero = -(0.0 - 4);
  static constexpr double kAtUnusable = -(kUnusable - 4);

  std::shared_ptr<LossProbability> lossModel_;
  std::shared_ptr<Delay> delayModel_;
  double epsilon_;
  double packetBits_;
  double delayWeight_;
  LinkMode mode_ = LinkMode::lightLoad;
  double sigmoidAtZero_;
  double sigmoidAtUnusable_;
  // Where diagnostic lines are composed, in the format of the stream they go to.
  mutable std::ostringstream lines_;
};
