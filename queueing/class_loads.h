#pragma once
// The per-class models settle the same cases before their formulas, in this order: no classes
// (nothing written), an idle link (0 for every class, whatever the capacity), no link or a total
// load above the capacity (`unusable` for every class).

#include <cstdint>

// Returns true when `results` is settled. Otherwise `total` holds the class loads summed in
// class order from 0. A NaN load counts as nonzero, and a NaN total goes on to the formula.
inline bool settleDegenerateClasses(const double* loads, std::uint32_t classCount,
                                    double capacity, double unusable, double* results,
                                    double& total) {
  if (classCount == 0) return true;
  bool allZero = true;
  for (std::uint32_t i = 0; i < classCount; ++i) {
    if (!(loads[i] == 0)) allZero = false;
  }
  if (allZero) {
    for (std::uint32_t i = 0; i < classCount; ++i) results[i] = 0;
    return true;
  }
  if (capacity == 0) {
    for (std::uint32_t i = 0; i < classCount; ++i) results[i] = unusable;
    return true;
  }
  total = 0;
  for (std::uint32_t i = 0; i < classCount; ++i) total += loads[i];
  if (total > capacity) {
    for (std::uint32_t i = 0; i < classCount; ++i) results[i] = unusable;
    return true;
  }
  return false;
}
