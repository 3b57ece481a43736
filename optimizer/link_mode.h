#pragma once
// The two ways the optimizer judges a link.

#include <cstdint>

enum class LinkMode : std::uint8_t {
  lightLoad,  // surrogate values below utilisation 0.98, certain loss from there on
  queueing,   // the queueing models, with the saturation window around utilisation 1
};
