#pragma once
// Random directed networks and their capacity matrices.
//
// Cell (i, j) of a capacity matrix is the capacity of the link i -> j; 0 means no link, and the
// diagonal is always 0. The caller owns the returned matrices (releaseMatrix).

#include <cstdint>

#include "instance/matrix.h"

// Draws, pair by pair in row-major order with the diagonal skipped, one link-test fraction and,
// only for a link (density > fraction, strictly), one capacity fraction:
// capacity = (capacityMax - capacityMin) * fraction + capacityMin.
// A network of N nodes with L links consumes N * (N - 1) + L fractions.
DoubleMatrix generateTopology(std::uint32_t nodeCount, double density, double capacityMin,
                              double capacityMax);

// A new matrix with cell * factor for every off-diagonal cell above 0, and 0 elsewhere
// (a cell that is 0 or negative is left out). Draws nothing; the input is not changed.
DoubleMatrix scaleCapacities(std::uint32_t nodeCount, DoubleMatrix capacity, double factor);
