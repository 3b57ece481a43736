/*
 * Builds square capacity matrices, either at random or by scaling an existing one. Both functions
 * start from an all-zero matrix and write only the cells that get a link, so an untouched cell
 * already means no link.
 */
#include "instance/topology.h"

#include <algorithm>
#include <cstddef>

#include "instance/random_fraction.h"

namespace {

DoubleMatrix allocZeroMatrix(std::uint32_t nodeCount) {
  DoubleMatrix matrix = allocDoubleMatrix(nodeCount, nodeCount);
  const std::size_t cellCount = static_cast<std::size_t>(nodeCount) * nodeCount;
  // The single fill from matrix[0] relies on the rows lying in one contiguous block; with zero
  // nodes there is no first row to start from, so it is skipped.
  if (cellCount != 0) std::fill_n(matrix[0], cellCount, 0.0);
  return matrix;
}

}  // namespace

DoubleMatrix generateTopology(std::uint32_t nodeCount, double density, double capacityMin,
                              double capacityMax) {
  DoubleMatrix capacity = allocZeroMatrix(nodeCount);
  for (std::uint32_t i = 0; i < nodeCount; ++i) {
    for (std::uint32_t j = 0; j < nodeCount; ++j) {
      if (i == j) continue;  // no draw for the diagonal
      const double linkTest = randomFraction();
      if (density > linkTest) {
        capacity[i][j] = (capacityMax - capacityMin) * randomFraction() + capacityMin;
      }
    }
  }
  return capacity;
}

DoubleMatrix scaleCapacities(std::uint32_t nodeCount, DoubleMatrix capacity, double factor) {
  DoubleMatrix scaled = allocZeroMatrix(nodeCount);
  for (std::uint32_t i = 0; i < nodeCount; ++i) {
    for (std::uint32_t j = 0; j < nodeCount; ++j) {
      if (i != j && capacity[i][j] > 0) scaled[i][j] = capacity[i][j] * factor;
    }
  }
  return scaled;
}
