#pragma once
// The all-pairs way search behind RoutingOptimizer::shortestWays.
//
// For k from 0 to N - 1 (outermost), i and j from 0 to N - 1, in place: the candidate metric
//   c = M[k][j] / ((1 - L[i][k]) * (1 - L[k][j])) + M[i][k] / (1 - L[k][j])
// replaces M[i][j] when M[i][j] > c (strictly), with
//   L[i][j] = (L[i][k] + L[k][j]) - L[i][k] * L[k][j]
// and H[i][j] = H[i][k]; a new loss above 0.9 or |c| above 100 prints "ErrorFloyd!" and the six
// values of the triple. An update is seen by every later triple; that order is the result.
//
// IMPORTANT: the result, the updates and the diagnostics are those of evaluating every triple
// in that order. Triples that provably cannot change their pair are not evaluated: for tame
// values (metrics at least 0, losses between 0 and 1, as the link evaluation and the search
// itself produce them) a composed metric is never below the sum of its two halves' metrics, so
// a pair whose metric does not exceed that sum keeps its entry. Those pairs are found with
// vector additions and comparisons, without division, and whole rows are passed over when a
// bound on their metrics shows that none is open; every other triple, and every triple of a
// pass whose values are not tame, is evaluated exactly as written. Where both delivery factors
// 1 - L of a triple round to exactly 1, its divisions are exact and the candidate is that sum.

#include <cstdint>
#include <ostream>
#include <vector>

#include "instance/matrix.h"

// The instruction sets the search can look for open pairs with (avx512: AVX-512F and VL). All
// of them find the same pairs; `widest` takes the widest that the processor has.
enum class ScanWidth { widest, scalar, sse2, avx2, avx512 };
bool scanAvailable(ScanWidth width);

// Rewrites `loss` and `metric` in place and `nextHop` completely (nextHop[i][j] starts at j).
// Returns the number of diagnostics printed to `diagnostics`. `rowBounds` is working storage,
// grown to nodeCount entries when it is smaller. `width` must be available.
std::uint64_t searchWays(std::uint32_t nodeCount, DoubleMatrix loss, DoubleMatrix metric,
                         UIntMatrix nextHop, std::ostream& diagnostics,
                         std::vector<double>& rowBounds, ScanWidth width = ScanWidth::widest);
