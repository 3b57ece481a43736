#pragma once
// Interface of the delay models: the mean delay of a finite-buffer link, for the link as a
// whole and for each traffic class sharing it.
//
// Models are pure functions of their arguments: no state, no output, no exceptions.
// 1e40 stands for an unbounded delay.

#include <cstdint>

class Delay {
 public:
  Delay() = default;
  Delay(const Delay&) = delete;
  Delay& operator=(const Delay&) = delete;

  // Mean delay of a link at utilisation `utilisation` carrying `load`, with packets of
  // `packetBits` bits and a buffer of `bufferSize` packets.
  virtual double delay(double utilisation, double load, double packetBits,
                       std::int32_t bufferSize) const = 0;

  // Writes one delay per class into `results` (classCount entries, caller-owned).
  // IMPORTANT: with every load 0 every class gets 0, whatever the capacity; the flow loading
  // relies on it for the links that carry nothing.
  virtual void classDelays(const double* loads, std::uint32_t classCount, double capacity,
                           std::int32_t bufferSize, double* results) const = 0;

  virtual ~Delay() = default;
};
