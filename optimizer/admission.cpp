/*
 * Loads the network at full admission, then alternates between cutting transfer ratios and loading
 * again until no link is listed. The two halves share overloadedLinks_, which each loading clears
 * and refills and the next cut reads. Storage must be sized for the node count first.
 */
#include "optimizer/admission.h"

#include <algorithm>
#include <cstddef>

void Admission::resize(std::uint32_t nodes) {
  const std::size_t cells = static_cast<std::size_t>(nodes) * nodes;
  listedCells_.resize(cells);
  goalCells_.resize(cells);
  listings_.assign(cells, 0);
  overloadedLinks_.clear();
  overloadedLinks_.reserve(cells);
}

void Admission::release() {
  listedCells_.release();
  goalCells_.release();
  listings_ = {};
  overloadedLinks_ = {};
}

void Admission::admit(FlowLoading& loading, const LoadingInputs& in, double step,
                      std::vector<double>& transferRatio, WorkMatrices& m, std::ostream& out,
                      double& lostTraffic, double& delaySum) {
  std::fill(transferRatio.begin(), transferRatio.end(), 1.0);
  loading.load(in, m, out, overloadedLinks_, lostTraffic, delaySum, false);
  // The return value of the loading is not needed: one that ends unsettled with an empty list has
  // already set both totals to kUnusable.
  while (!overloadedLinks_.empty()) {
    if (!lowerRatios(in, step, transferRatio, m.nodeCount)) {
      out << "Admission stopped: " << overloadedLinks_.size()
          << " overloaded links carry no admitted traffic" << std::endl;
      // A loading that lists links writes no totals, so they are set here.
      lostTraffic = kUnusable;
      delaySum = kUnusable;
      return;
    }
    // Only the ratios have changed since the last loading.
    loading.load(in, m, out, overloadedLinks_, lostTraffic, delaySum, true);
  }
}

bool Admission::lowerRatios(const LoadingInputs& in, double step,
                            std::vector<double>& transferRatio, std::uint32_t nodeCount) {
  const std::size_t n = nodeCount;
  listedCells_.next();
  for (const auto& [from, to] : overloadedLinks_) {
    const std::size_t cell = from * n + to;
    // A count restarts at the link's first listing in this pass, which spares clearing the whole
    // matrix.
    if (!listedCells_.marked(cell)) {
      listedCells_.mark(cell);
      listings_[cell] = 0;
    }
    ++listings_[cell];
  }
  bool lowered = false;
  for (std::size_t g = 0; g < in.ways.size(); ++g) {
    // A fresh set per goal counts a link shared by several of its ways once.
    goalCells_.next();
    std::uint32_t lowerings = 0;
    for (const Way& way : in.ways[g].ways) {
      // A way of fewer than two nodes has no hop.
      for (std::size_t k = 1; k < way.nodes.size(); ++k) {
        const std::size_t cell = way.nodes[k - 1] * n + way.nodes[k];
        if (listedCells_.marked(cell) && !goalCells_.marked(cell)) {
          goalCells_.mark(cell);
          lowerings += listings_[cell];
        }
      }
    }
    // With step 0.25, two listed links take a ratio from 1 to 0.5.
    for (std::uint32_t lowering = 0; lowering < lowerings; ++lowering) {
      const double before = transferRatio[g];
      transferRatio[g] = transferRatio[g] - step;
      if (transferRatio[g] < 0) transferRatio[g] = 0;
      // A ratio already at 0 is clamped back to 0 and does not count as lowered.
      lowered = lowered || transferRatio[g] != before;
    }
  }
  return lowered;
}
