#pragma once
// The finite-buffer queue delay model for any buffer size.
//
// SUBTLE: `delay` is 0/0 (NaN) at utilisation 1 and at load 0; the link evaluation avoids both.
// `classDelays` gives NaN for every class when the total equals the capacity, and for a class
// whose cumulative normalised load equals the one before it.

#include <cstdint>

#include "queueing/buffer_size.h"
#include "queueing/class_loads.h"
#include "queueing/delay_queueing_with_big_buffers.h"

class DelayQueueingForAllBuffers final : public DelayQueueingWithBigBuffers {
 public:
  double delay(double utilisation, double load, double packetBits,
               std::int32_t bufferSize) const override;

  // classCount 0 writes nothing; all loads 0 give 0 (any capacity); capacity 0 or a total above
  // the capacity give 1e40.
  void classDelays(const double* loads, std::uint32_t classCount, double capacity,
                   std::int32_t bufferSize, double* results) const override;
};
