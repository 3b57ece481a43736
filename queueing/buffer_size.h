#pragma once
// Buffer sizes are 32-bit signed in the models; K + 1 and K - 1 are formed in integer arithmetic.
// They wrap around in two's complement instead of overflowing, so that the largest buffer
// sizes a configuration can hold give defined (if meaningless) results.

#include <cstdint>

inline std::int32_t offsetBufferSize(std::int32_t bufferSize, std::int32_t offset) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bufferSize) +
                                   static_cast<std::uint32_t>(offset));
}
