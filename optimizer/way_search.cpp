#include "optimizer/way_search.h"

#include <bit>
#include <cmath>
#include <limits>

#include "optimizer/limits.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

__attribute__((noinline, cold)) void reportWay(std::ostream& out, double newMetric,
                                               double candidate, double firstMetric,
                                               double secondMetric, double firstLoss,
                                               double secondLoss) {
  out << "ErrorFloyd!" << std::endl;
  out << newMetric << '\t' << candidate << '\t' << firstMetric << '\t' << secondMetric << '\t'
      << firstLoss << '\t' << secondLoss << std::endl;
}

// One triple as the search states it. Every operand is read from the matrices at the moment of
// the triple: on row k or column k an earlier update of the same row is seen, and the
// diagnostic shows the values as they stand after the update. Returns whether it printed.
inline bool relax(DoubleMatrix L, DoubleMatrix M, UIntMatrix H, std::uint32_t i, std::uint32_t j,
                  std::uint32_t k, std::ostream& out) {
  const double candidate = M[k][j] / ((1 - L[i][k]) * (1 - L[k][j])) + M[i][k] / (1 - L[k][j]);
  if (!(M[i][j] > candidate)) return false;  // strict: a tie keeps the entry, NaN never replaces
  L[i][j] = (L[i][k] + L[k][j]) - L[i][k] * L[k][j];
  M[i][j] = candidate;
  H[i][j] = H[i][k];
  if (L[i][j] > kReportedWayLoss || std::fabs(candidate) > kReportedWayMetric) {
    reportWay(out, M[i][j], candidate, M[i][k], M[k][j], L[i][k], L[k][j]);
    return true;
  }
  return false;
}

constexpr double kNoMetric = std::numeric_limits<double>::infinity();

bool sameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// A half of a way (its metric and loss) is tame when the metric is at least 0 and the loss lies
// in [0, 1]; NaN is not tame.
inline bool tame(double metric, double loss) { return metric >= 0 && loss >= 0 && loss <= 1; }

// Whether every half of row k is tame, and the least metric of the row.
bool tameRow(const double* metricRow, const double* lossRow, std::uint32_t n, double& least) {
  bool all = true;
  least = kNoMetric;
  for (std::uint32_t j = 0; j < n; ++j) {
    all &= tame(metricRow[j], lossRow[j]);
    least = metricRow[j] < least ? metricRow[j] : least;
  }
  return all;
}

// Why a pair can be passed over. Take a = M[i][k], la = L[i][k], b = M[k][j], lb = L[k][j], all
// tame. 1 - la and 1 - lb round into [0, 1], and so does their product (rounding is monotone and
// 1 is representable). A metric m >= 0 divided by a divisor in (0, 1] rounds to at least m; by a
// zero divisor it gives +inf or NaN. So each term of the candidate is NaN or at least b, resp. a,
// and the rounded sum is NaN or at least fl(a + b). When M[i][j] <= fl(a + b) the strict test
// M[i][j] > candidate fails: the triple changes nothing and prints nothing. Other pairs are open.
//
// Row i != k of a pass whose row k and half (i, k) are tame: neither changes during the pass
// (see searchWith), so the row's pairs are independent of one another and can be evaluated in
// any grouping, provided that each is evaluated with the operations of relax and that the
// diagnostics are printed in column order.
struct TameRow {
  double* metric;  // row i
  double* loss;
  std::uint32_t* hop;
  const double* metricK;  // row k
  const double* lossK;
  double a;            // M[i][k]
  double la;           // L[i][k]
  std::uint32_t hopK;  // H[i][k]
  std::uint32_t n;
};

// Pair (i, j) of a tame row as relax evaluates it.
inline bool relaxTame(const TameRow& row, std::uint32_t j, std::ostream& out) {
  const double candidate =
      row.metricK[j] / ((1 - row.la) * (1 - row.lossK[j])) + row.a / (1 - row.lossK[j]);
  if (!(row.metric[j] > candidate)) return false;
  row.loss[j] = (row.la + row.lossK[j]) - row.la * row.lossK[j];
  row.metric[j] = candidate;
  row.hop[j] = row.hopK;
  if (row.loss[j] > kReportedWayLoss || std::fabs(candidate) > kReportedWayMetric) {
    reportWay(out, row.metric[j], candidate, row.a, row.metricK[j], row.la, row.lossK[j]);
    return true;
  }
  return false;
}

// The diagnostics of one group's updated columns, in column order.
inline std::uint64_t reportGroup(const TameRow& row, std::uint32_t j, unsigned reported,
                                 std::ostream& out) {
  std::uint64_t printed = 0;
  for (unsigned lanes = reported; lanes != 0; lanes &= lanes - 1) {
    const std::uint32_t c = j + static_cast<std::uint32_t>(__builtin_ctz(lanes));
    reportWay(out, row.metric[c], row.metric[c], row.a, row.metricK[c], row.la, row.lossK[c]);
    ++printed;
  }
  return printed;
}

// The updated columns of one group: next hops, then the diagnostics in column order.
inline std::uint64_t finishGroup(const TameRow& row, std::uint32_t j, unsigned updated,
                                 unsigned reported, std::ostream& out) {
  for (unsigned lanes = updated; lanes != 0; lanes &= lanes - 1) {
    row.hop[j + static_cast<std::uint32_t>(__builtin_ctz(lanes))] = row.hopK;
  }
  return reportGroup(row, j, reported, out);
}

// Each relaxer scans a tame row for open pairs and evaluates them, returning the number of
// diagnostics printed and setting `updated` when a metric changed. The vector ones evaluate a
// whole group of columns once one of them is open, lane by lane with relax's operations
// (closed lanes compute a candidate that cannot win).
//
// Each relaxer also gives the largest metric of a row that is not NaN (-inf for none), and
// relaxRow the largest of the row as it leaves it, seen on the way; a maximum is exact in any
// order.
struct ScalarRelaxer {
  static bool tameRowOf(const double* metricRow, const double* lossRow, std::uint32_t n,
                        double& least) {
    return tameRow(metricRow, lossRow, n, least);
  }

  static double rowBound(const double* metricRow, std::uint32_t n) {
    double largest = -kNoMetric;
    for (std::uint32_t j = 0; j < n; ++j) {
      largest = metricRow[j] > largest ? metricRow[j] : largest;
    }
    return largest;
  }

  static std::uint64_t relaxRow(const TameRow& row, std::uint32_t j, std::ostream& out,
                                bool& updated, double& largest) {
    std::uint64_t printed = 0;
    for (; j < row.n; ++j) {
      if (!(row.metric[j] <= row.a + row.metricK[j])) {
        const double before = row.metric[j];
        printed += relaxTame(row, j, out);
        updated |= !sameBits(row.metric[j], before);
      }
      largest = row.metric[j] > largest ? row.metric[j] : largest;
    }
    return printed;
  }
};

#if defined(__x86_64__)
struct Sse2Relaxer {  // every x86-64 processor has SSE2
  static bool tameRowOf(const double* metricRow, const double* lossRow, std::uint32_t n,
                        double& least) {
    return tameRow(metricRow, lossRow, n, least);
  }

  // maxpd returns its second operand when either is NaN, so NaN metrics are passed over.
  static double rowBound(const double* metricRow, std::uint32_t n) {
    __m128d largest = _mm_set1_pd(-kNoMetric);
    std::uint32_t j = 0;
    for (; j + 2 <= n; j += 2) largest = _mm_max_pd(_mm_loadu_pd(metricRow + j), largest);
    double lanes[2];
    _mm_storeu_pd(lanes, largest);
    const double rest = ScalarRelaxer::rowBound(metricRow + j, n - j);
    const double bound = lanes[0] > lanes[1] ? lanes[0] : lanes[1];
    return rest > bound ? rest : bound;
  }

  static std::uint64_t relaxRow(const TameRow& row, std::uint32_t j, std::ostream& out,
                                bool& updated, double& largest) {
    __m128d largestLanes = _mm_set1_pd(-kNoMetric);
    const __m128d a = _mm_set1_pd(row.a);
    const __m128d la = _mm_set1_pd(row.la);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d firstDelivery = _mm_set1_pd(1 - row.la);
    const __m128d lossLimit = _mm_set1_pd(kReportedWayLoss);
    const __m128d metricLimit = _mm_set1_pd(kReportedWayMetric);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
    std::uint64_t printed = 0;
    for (; j + 2 <= row.n; j += 2) {
      const __m128d metric = _mm_loadu_pd(row.metric + j);
      const __m128d metricK = _mm_loadu_pd(row.metricK + j);
      if (_mm_movemask_pd(_mm_cmple_pd(metric, _mm_add_pd(a, metricK))) == 0x3) {
        largestLanes = _mm_max_pd(metric, largestLanes);
        continue;
      }
      const __m128d lossK = _mm_loadu_pd(row.lossK + j);
      const __m128d secondDelivery = _mm_sub_pd(one, lossK);
      const __m128d candidate =
          _mm_add_pd(_mm_div_pd(metricK, _mm_mul_pd(firstDelivery, secondDelivery)),
                     _mm_div_pd(a, secondDelivery));
      const __m128d wins = _mm_cmpgt_pd(metric, candidate);
      const unsigned winning = static_cast<unsigned>(_mm_movemask_pd(wins));
      if (winning == 0) {
        largestLanes = _mm_max_pd(metric, largestLanes);
        continue;
      }
      const __m128d newLoss = _mm_sub_pd(_mm_add_pd(la, lossK), _mm_mul_pd(la, lossK));
      const __m128d loss = _mm_loadu_pd(row.loss + j);
      const __m128d newMetric =
          _mm_or_pd(_mm_and_pd(wins, candidate), _mm_andnot_pd(wins, metric));
      largestLanes = _mm_max_pd(newMetric, largestLanes);
      _mm_storeu_pd(row.metric + j, newMetric);
      _mm_storeu_pd(row.loss + j, _mm_or_pd(_mm_and_pd(wins, newLoss), _mm_andnot_pd(wins, loss)));
      const __m128d report = _mm_or_pd(_mm_cmpgt_pd(newLoss, lossLimit),
                                       _mm_cmpgt_pd(_mm_and_pd(candidate, magnitude), metricLimit));
      updated = true;
      printed += finishGroup(row, j, winning,
                             winning & static_cast<unsigned>(_mm_movemask_pd(report)), out);
    }
    double lanes[2];
    _mm_storeu_pd(lanes, largestLanes);
    largest = lanes[0] > lanes[1] ? lanes[0] : lanes[1];
    return printed + ScalarRelaxer::relaxRow(row, j, out, updated, largest);
  }
};

// The largest of lanes that hold no NaN, folded in registers (a maximum is exact in any order).
__attribute__((target("avx2"))) inline double largestLane(__m256d lanes) {
  const __m128d half = _mm_max_pd(_mm256_castpd256_pd128(lanes), _mm256_extractf128_pd(lanes, 1));
  return _mm_cvtsd_f64(_mm_max_sd(half, _mm_unpackhi_pd(half, half)));
}

struct Avx2Relaxer {
  static bool tameRowOf(const double* metricRow, const double* lossRow, std::uint32_t n,
                        double& least) {
    return tameRow(metricRow, lossRow, n, least);
  }

  __attribute__((target("avx2"))) static double rowBound(const double* metricRow, std::uint32_t n) {
    __m256d largest = _mm256_set1_pd(-kNoMetric);
    std::uint32_t j = 0;
    for (; j + 4 <= n; j += 4) largest = _mm256_max_pd(_mm256_loadu_pd(metricRow + j), largest);
    double lanes[4];
    _mm256_storeu_pd(lanes, largest);
    double bound = ScalarRelaxer::rowBound(metricRow + j, n - j);
    for (double lane : lanes) bound = lane > bound ? lane : bound;
    return bound;
  }

  __attribute__((target("avx2"))) static std::uint64_t relaxRow(const TameRow& row, std::uint32_t j,
                                                                std::ostream& out, bool& updated,
                                                                double& largest) {
    __m256d largestLanes = _mm256_set1_pd(-kNoMetric);
    const __m256d a = _mm256_set1_pd(row.a);
    const __m256d la = _mm256_set1_pd(row.la);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d firstDelivery = _mm256_set1_pd(1 - row.la);
    const bool exactDelivery = 1 - row.la == 1;
    const __m256d lossLimit = _mm256_set1_pd(kReportedWayLoss);
    const __m256d metricLimit = _mm256_set1_pd(kReportedWayMetric);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    std::uint64_t printed = 0;
    for (; j + 4 <= row.n; j += 4) {
      const __m256d metric = _mm256_loadu_pd(row.metric + j);
      const __m256d metricK = _mm256_loadu_pd(row.metricK + j);
      const __m256d closed = _mm256_cmp_pd(metric, _mm256_add_pd(a, metricK), _CMP_LE_OQ);
      if (_mm256_movemask_pd(closed) == 0xF) {
        largestLanes = _mm256_max_pd(metric, largestLanes);
        continue;
      }
      const __m256d lossK = _mm256_loadu_pd(row.lossK + j);
      const __m256d secondDelivery = _mm256_sub_pd(one, lossK);
      // With both delivery factors exactly 1 the divisions are exact: the candidate is the sum
      // just compared (see the AVX-512 scan).
      const __m256d candidate =
          exactDelivery && _mm256_movemask_pd(_mm256_cmp_pd(secondDelivery, one, _CMP_EQ_OQ)) == 0xF
              ? _mm256_add_pd(a, metricK)
              : _mm256_add_pd(
                    _mm256_div_pd(metricK, _mm256_mul_pd(firstDelivery, secondDelivery)),
                    _mm256_div_pd(a, secondDelivery));
      const __m256d wins = _mm256_cmp_pd(metric, candidate, _CMP_GT_OQ);
      const unsigned winning = static_cast<unsigned>(_mm256_movemask_pd(wins));
      if (winning == 0) {
        largestLanes = _mm256_max_pd(metric, largestLanes);
        continue;
      }
      const __m256d newLoss = _mm256_sub_pd(_mm256_add_pd(la, lossK), _mm256_mul_pd(la, lossK));
      const __m256d loss = _mm256_loadu_pd(row.loss + j);
      const __m256d newMetric = _mm256_blendv_pd(metric, candidate, wins);
      largestLanes = _mm256_max_pd(newMetric, largestLanes);
      _mm256_storeu_pd(row.metric + j, newMetric);
      _mm256_storeu_pd(row.loss + j, _mm256_blendv_pd(loss, newLoss, wins));
      const __m256d report =
          _mm256_or_pd(_mm256_cmp_pd(newLoss, lossLimit, _CMP_GT_OQ),
                       _mm256_cmp_pd(_mm256_and_pd(candidate, magnitude), metricLimit, _CMP_GT_OQ));
      updated = true;
      printed += finishGroup(row, j, winning,
                             winning & static_cast<unsigned>(_mm256_movemask_pd(report)), out);
    }
    largest = largestLane(largestLanes);
    return printed + ScalarRelaxer::relaxRow(row, j, out, updated, largest);
  }
};

// vmaxpd, as _mm512_max_pd gives it (the second operand where either is NaN), spelt with the
// merge mask so that no lane is left undefined.
__attribute__((target("avx512f"))) inline __m512d max512(__m512d value, __m512d largest) {
  return _mm512_mask_max_pd(largest, 0xFF, value, largest);
}

__attribute__((target("avx512f"))) inline double largestLane(__m512d lanes) {
  // Merge-masked extractions, so that no lane is left undefined.
  const __m256d none = _mm256_setzero_pd();
  return largestLane(_mm256_max_pd(_mm512_mask_extractf64x4_pd(none, 0xF, lanes, 0),
                                   _mm512_mask_extractf64x4_pd(none, 0xF, lanes, 1)));
}

struct Avx512Relaxer {
  __attribute__((target("avx512f"))) static double rowBound(const double* metricRow,
                                                            std::uint32_t n) {
    __m512d largest = _mm512_set1_pd(-kNoMetric);
    std::uint32_t j = 0;
    for (; j + 8 <= n; j += 8) largest = max512(_mm512_loadu_pd(metricRow + j), largest);
    double lanes[8];
    _mm512_storeu_pd(lanes, largest);
    double bound = ScalarRelaxer::rowBound(metricRow + j, n - j);
    for (double lane : lanes) bound = lane > bound ? lane : bound;
    return bound;
  }

  // Whether every half of row k is tame, and the least metric of the row, as tameRow gives
  // them (vminpd keeps its second operand for NaN, and the sign of a least 0 is never looked at:
  // it is only compared, plus a metric).
  __attribute__((target("avx512f"))) static bool tameRowOf(const double* metricRow,
                                                           const double* lossRow,
                                                           std::uint32_t n, double& least) {
    const __m512d zero = _mm512_setzero_pd();
    const __m512d one = _mm512_set1_pd(1.0);
    __m512d leastLanes = _mm512_set1_pd(kNoMetric);
    __mmask8 tameLanes = 0xFF;
    for (std::uint32_t j = 0; j < n; j += 8) {
      const __mmask8 lanes = groupLanes(j, n);
      const __m512d metric = _mm512_maskz_loadu_pd(lanes, metricRow + j);
      const __m512d loss = _mm512_maskz_loadu_pd(lanes, lossRow + j);
      tameLanes &= ~lanes | (_mm512_cmp_pd_mask(metric, zero, _CMP_GE_OQ) &
                             _mm512_cmp_pd_mask(loss, zero, _CMP_GE_OQ) &
                             _mm512_cmp_pd_mask(loss, one, _CMP_LE_OQ));
      leastLanes = _mm512_mask_min_pd(leastLanes, lanes, metric, leastLanes);
    }
    const __m256d none = _mm256_setzero_pd();
    const __m256d half = _mm256_min_pd(_mm512_mask_extractf64x4_pd(none, 0xF, leastLanes, 0),
                                       _mm512_mask_extractf64x4_pd(none, 0xF, leastLanes, 1));
    const __m128d quarter =
        _mm_min_pd(_mm256_castpd256_pd128(half), _mm256_extractf128_pd(half, 1));
    least = _mm_cvtsd_f64(_mm_min_sd(quarter, _mm_unpackhi_pd(quarter, quarter)));
    return tameLanes == 0xFF;
  }

  // The lanes of the group of columns from j on that lie below n.
  static __mmask8 groupLanes(std::uint32_t j, std::uint32_t n) {
    return n - j >= 8 ? __mmask8{0xFF} : static_cast<__mmask8>((1u << (n - j)) - 1);
  }

  // One group of columns from j on; `lanes` are those below n (a partial group only at the
  // end: a lane outside reads 0 and is neither written nor counted).
  template <bool kWhole>
  __attribute__((target("avx512f,avx512vl"), always_inline)) static inline std::uint64_t
  relaxGroup(const TameRow& row, std::uint32_t j, __mmask8 lanes, std::ostream& out,
             bool& updated, __m512d& largestLanes) {
    const __m512d a = _mm512_set1_pd(row.a);
    const __m512d metric = kWhole ? _mm512_loadu_pd(row.metric + j)
                                  : _mm512_maskz_loadu_pd(lanes, row.metric + j);
    const __m512d metricK = kWhole ? _mm512_loadu_pd(row.metricK + j)
                                   : _mm512_maskz_loadu_pd(lanes, row.metricK + j);
    const __mmask8 open =
        _mm512_cmp_pd_mask(metric, _mm512_add_pd(a, metricK), _CMP_NLE_UQ) & lanes;
    if (open == 0) {
      largestLanes = _mm512_mask_max_pd(largestLanes, lanes, metric, largestLanes);
      return 0;
    }
    const __m512d lossK = kWhole ? _mm512_loadu_pd(row.lossK + j)
                                 : _mm512_maskz_loadu_pd(lanes, row.lossK + j);
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d secondDelivery = _mm512_sub_pd(one, lossK);
    __m512d candidate;
    if (1 - row.la == 1 &&
        _mm512_cmp_pd_mask(secondDelivery, one, _CMP_EQ_OQ) == __mmask8{0xFF}) {
      // Both delivery factors are exactly 1, so both divisions are exact and the candidate is
      // fl(M[k][j] + M[i][k]), the sum just compared (addition commutes in IEEE arithmetic).
      candidate = _mm512_add_pd(a, metricK);
    } else {
      candidate = _mm512_add_pd(
          _mm512_div_pd(metricK, _mm512_mul_pd(_mm512_set1_pd(1 - row.la), secondDelivery)),
          _mm512_div_pd(a, secondDelivery));
    }
    const __mmask8 wins = _mm512_cmp_pd_mask(metric, candidate, _CMP_GT_OQ) & lanes;
    if (wins == 0) {
      largestLanes = _mm512_mask_max_pd(largestLanes, lanes, metric, largestLanes);
      return 0;
    }
    const __m512d la = _mm512_set1_pd(row.la);
    const __m512d newLoss = _mm512_sub_pd(_mm512_add_pd(la, lossK), _mm512_mul_pd(la, lossK));
    const __m512d newMetric = _mm512_mask_blend_pd(wins, metric, candidate);
    largestLanes = _mm512_mask_max_pd(largestLanes, lanes, newMetric, largestLanes);
    if (kWhole) {
      _mm512_storeu_pd(row.metric + j, newMetric);
      _mm512_storeu_pd(row.loss + j,
                       _mm512_mask_blend_pd(wins, _mm512_loadu_pd(row.loss + j), newLoss));
    } else {
      _mm512_mask_storeu_pd(row.metric + j, wins, candidate);
      _mm512_mask_storeu_pd(row.loss + j, wins, newLoss);
    }
    const __m512d size = _mm512_castsi512_pd(_mm512_and_si512(
        _mm512_castpd_si512(candidate), _mm512_set1_epi64(0x7fffffffffffffff)));
    const __mmask8 report =
        _mm512_cmp_pd_mask(newLoss, _mm512_set1_pd(kReportedWayLoss), _CMP_GT_OQ) |
        _mm512_cmp_pd_mask(size, _mm512_set1_pd(kReportedWayMetric), _CMP_GT_OQ);
    updated = true;
    if (kWhole) {  // the next hops of the winning columns, blended into the group's eight
      auto* const hops = reinterpret_cast<__m256i*>(row.hop + j);
      const __m256i hopK = _mm256_set1_epi32(static_cast<int>(row.hopK));
      _mm256_storeu_si256(hops, _mm256_mask_blend_epi32(wins, _mm256_loadu_si256(hops), hopK));
      return reportGroup(row, j, wins & report, out);
    }
    return finishGroup(row, j, wins, wins & report, out);
  }

  __attribute__((target("avx512f,avx512vl"))) static std::uint64_t relaxRow(const TameRow& row,
                                                                   std::uint32_t j,
                                                                   std::ostream& out,
                                                                   bool& updated,
                                                                   double& largest) {
    __m512d largestLanes = _mm512_set1_pd(-kNoMetric);
    std::uint64_t printed = 0;
    for (; j + 8 <= row.n; j += 8) {
      printed += relaxGroup<true>(row, j, 0xFF, out, updated, largestLanes);
    }
    if (j < row.n) {
      printed += relaxGroup<false>(row, j, groupLanes(j, row.n), out, updated, largestLanes);
    }
    const double lanesLargest = largestLane(largestLanes);
    largest = lanesLargest > largest ? lanesLargest : largest;
    return printed;
  }
};
#endif

// The search with the relaxer of one instruction set; inlined into an entry point compiled for
// that set.
template <typename Relaxer>
__attribute__((always_inline)) inline std::uint64_t searchWith(std::uint32_t n, DoubleMatrix L,
                                                               DoubleMatrix M, UIntMatrix H,
                                                               std::ostream& out, double* bounds) {
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) H[i][j] = j;
  }
  // bounds[i] is at least every metric of row i that is not NaN. An update only lowers a
  // metric, and NaN metrics neither change nor are ever replaced, so a bound stays valid; after
  // updates it is set to +inf, valid too, and tightened when a row test needs it.
  for (std::uint32_t i = 0; i < n; ++i) bounds[i] = Relaxer::rowBound(M[i], n);
  std::uint64_t printed = 0;
  for (std::uint32_t k = 0; k < n; ++k) {
    // With row k tame, row k and column k do not change in pass k (by the argument above: row
    // k's pairs have a = M[k][k] >= 0, so M[k][j] <= fl(a + M[k][j]); column k's have
    // M[i][k] <= fl(M[i][k] + M[k][k])). Every other row then reads the same row k, M[i][k] and
    // L[i][k] throughout the pass.
    double leastK = 0;
    const bool rowKTame = Relaxer::tameRowOf(M[k], L[k], n, leastK);
    for (std::uint32_t i = 0; i < n; ++i) {
      bool updated = false;
      if (rowKTame && tame(M[i][k], L[i][k])) {
        if (i == k) continue;
        // No pair of row i is open when its bound does not exceed a plus the least metric of
        // row k: M[i][j] <= bounds[i] <= fl(a + leastK) <= fl(a + M[k][j]), rounding being
        // monotone.
        const double open = M[i][k] + leastK;
        if (bounds[i] == kNoMetric) bounds[i] = Relaxer::rowBound(M[i], n);
        if (bounds[i] <= open) continue;
        const TameRow row{M[i], L[i], H[i], M[k], L[k], M[i][k], L[i][k], H[i][k], n};
        double largest = -kNoMetric;
        printed += Relaxer::relaxRow(row, 0, out, updated, largest);
        bounds[i] = largest;  // the row as the pass leaves it: no later pair of pass k writes it
        continue;
      } else {
        // Values outside the tame range: every triple of the row, as written.
        for (std::uint32_t j = 0; j < n; ++j) {
          const double before = M[i][j];
          printed += relax(L, M, H, i, j, k, out);
          updated |= !sameBits(M[i][j], before);
        }
      }
      if (updated) bounds[i] = kNoMetric;
    }
  }
  return printed;
}

#if defined(__x86_64__)
std::uint64_t searchSse2(std::uint32_t n, DoubleMatrix L, DoubleMatrix M, UIntMatrix H,
                         std::ostream& out, double* bounds) {
  return searchWith<Sse2Relaxer>(n, L, M, H, out, bounds);
}

__attribute__((target("avx2"))) std::uint64_t searchAvx2(std::uint32_t n, DoubleMatrix L,
                                                         DoubleMatrix M, UIntMatrix H,
                                                         std::ostream& out, double* bounds) {
  return searchWith<Avx2Relaxer>(n, L, M, H, out, bounds);
}

__attribute__((target("avx512f,avx512vl"))) std::uint64_t searchAvx512(
    std::uint32_t n, DoubleMatrix L, DoubleMatrix M, UIntMatrix H, std::ostream& out,
    double* bounds) {
  return searchWith<Avx512Relaxer>(n, L, M, H, out, bounds);
}
#endif

}  // namespace

bool scanAvailable(ScanWidth width) {
  switch (width) {
    case ScanWidth::widest:
    case ScanWidth::scalar:
      return true;
#if defined(__x86_64__)
    case ScanWidth::sse2:
      return true;
    case ScanWidth::avx2:
      return __builtin_cpu_supports("avx2");
    case ScanWidth::avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#else
    case ScanWidth::sse2:
    case ScanWidth::avx2:
    case ScanWidth::avx512:
      return false;
#endif
  }
  return false;
}

std::uint64_t searchWays(std::uint32_t nodeCount, DoubleMatrix loss, DoubleMatrix metric,
                         UIntMatrix nextHop, std::ostream& diagnostics,
                         std::vector<double>& rowBounds, ScanWidth width) {
  if (rowBounds.size() < nodeCount) rowBounds.resize(nodeCount);
  double* const bounds = rowBounds.data();
  if (width == ScanWidth::widest) {
    // Chosen at run time, so the default build stays portable.
    static const ScanWidth widest =
        scanAvailable(ScanWidth::avx512) ? ScanWidth::avx512
        : scanAvailable(ScanWidth::avx2) ? ScanWidth::avx2
        : scanAvailable(ScanWidth::sse2) ? ScanWidth::sse2
                                         : ScanWidth::scalar;
    width = widest;
  }
  switch (width) {
#if defined(__x86_64__)
    case ScanWidth::avx512:
      return searchAvx512(nodeCount, loss, metric, nextHop, diagnostics, bounds);
    case ScanWidth::avx2:
      return searchAvx2(nodeCount, loss, metric, nextHop, diagnostics, bounds);
    case ScanWidth::sse2:
      return searchSse2(nodeCount, loss, metric, nextHop, diagnostics, bounds);
#endif
    default:
      return searchWith<ScalarRelaxer>(nodeCount, loss, metric, nextHop, diagnostics, bounds);
  }
}
