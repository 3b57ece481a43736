#pragma once
// What each way of the final loading carries on each of its links. The loading compensates every
// hop with the class losses of its previous cycle and keeps only the final ones; with B_l what
// the ways plan beyond link l (each way's planned amount divided by the losses of its later
// hops), the load of l is B_l / (1 - loss_l), so solving for the losses, step by step from the
// final ones, gives back per-way loads that add up to the link loads.

#include <cstdint>
#include <vector>

// One way as the loading walks it: its links from the first hop on, and what it plans to
// deliver.
struct PlannedWay {
  std::vector<std::uint32_t> links;
  double planned = 0;
};

// The class losses the last loading compensated for, from the link loads `loads` it left and its
// final losses `losses`; links no way loads keep theirs.
std::vector<double> compensatedLosses(const std::vector<PlannedWay>& ways,
                                      const std::vector<double>& loads,
                                      std::vector<double> losses);

// The working storage of compensateLosses, kept by a caller that judges case after case.
struct CompensationBuffers {
  std::vector<double> beyond;
  std::vector<std::uint32_t> loaded;  // the links the ways load, once each
};

// compensatedLosses in place: `losses` holds the final losses on entry and the compensated ones
// on return.
void compensateLosses(const std::vector<PlannedWay>& ways, const std::vector<double>& loads,
                      std::vector<double>& losses, CompensationBuffers& buffers);
