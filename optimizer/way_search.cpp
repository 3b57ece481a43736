#include "optimizer/way_search.h"

#include <cmath>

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
  if (L[i][j] > 0.9 || std::fabs(candidate) > 100.0) {
    reportWay(out, M[i][j], candidate, M[i][k], M[k][j], L[i][k], L[k][j]);
    return true;
  }
  return false;
}

// A half of a way (its metric and loss) is tame when the metric is at least 0 and the loss lies
// in [0, 1]; NaN is not tame.
inline bool tame(double metric, double loss) { return metric >= 0 && loss >= 0 && loss <= 1; }

bool tameRow(const double* metricRow, const double* lossRow, std::uint32_t n) {
  bool all = true;
  for (std::uint32_t j = 0; j < n; ++j) all &= tame(metricRow[j], lossRow[j]);
  return all;
}

// Why a pair can be passed over. Take a = M[i][k], la = L[i][k], b = M[k][j], lb = L[k][j], all
// tame. 1 - la and 1 - lb round into [0, 1], and so does their product (rounding is monotone and
// 1 is representable). A metric m >= 0 divided by a divisor in (0, 1] rounds to at least m; by a
// zero divisor it gives +inf or NaN. So each term of the candidate is NaN or at least b, resp. a,
// and the rounded sum is NaN or at least fl(a + b). When M[i][j] <= fl(a + b) the strict test
// M[i][j] > candidate fails: the triple changes nothing and prints nothing.
//
// A scan returns the first column at or after j whose pair is open (that test does not hold, a
// NaN included), or n when there is none. The vector scans compute the same sums and
// comparisons lane by lane, so every scan finds the same columns.
struct ScalarScan {
  static std::uint32_t nextOpen(const double* rowI, const double* rowK, double a, std::uint32_t j,
                                std::uint32_t n) {
    for (; j < n; ++j) {
      if (!(rowI[j] <= a + rowK[j])) return j;
    }
    return n;
  }
};

#if defined(__x86_64__)
struct Sse2Scan {  // every x86-64 processor has SSE2
  static std::uint32_t nextOpen(const double* rowI, const double* rowK, double a, std::uint32_t j,
                                std::uint32_t n) {
    const __m128d half = _mm_set1_pd(a);
    for (; j + 4 <= n; j += 4) {
      const __m128d low = _mm_cmple_pd(_mm_loadu_pd(rowI + j), _mm_add_pd(half, _mm_loadu_pd(rowK + j)));
      const __m128d high =
          _mm_cmple_pd(_mm_loadu_pd(rowI + j + 2), _mm_add_pd(half, _mm_loadu_pd(rowK + j + 2)));
      const int open = ~(_mm_movemask_pd(low) | (_mm_movemask_pd(high) << 2)) & 0xF;
      if (open != 0) return j + static_cast<std::uint32_t>(__builtin_ctz(open));
    }
    return ScalarScan::nextOpen(rowI, rowK, a, j, n);
  }
};

struct Avx2Scan {
  __attribute__((target("avx2"))) static std::uint32_t nextOpen(const double* rowI,
                                                                const double* rowK, double a,
                                                                std::uint32_t j, std::uint32_t n) {
    const __m256d half = _mm256_set1_pd(a);
    for (; j + 8 <= n; j += 8) {
      const __m256d low = _mm256_cmp_pd(_mm256_loadu_pd(rowI + j),
                                        _mm256_add_pd(half, _mm256_loadu_pd(rowK + j)), _CMP_LE_OQ);
      const __m256d high =
          _mm256_cmp_pd(_mm256_loadu_pd(rowI + j + 4),
                        _mm256_add_pd(half, _mm256_loadu_pd(rowK + j + 4)), _CMP_LE_OQ);
      const int open = ~(_mm256_movemask_pd(low) | (_mm256_movemask_pd(high) << 4)) & 0xFF;
      if (open != 0) return j + static_cast<std::uint32_t>(__builtin_ctz(open));
    }
    return ScalarScan::nextOpen(rowI, rowK, a, j, n);
  }
};
#endif

// The search with the scan of one instruction set; inlined into an entry point compiled for
// that set.
template <typename Scan>
__attribute__((always_inline)) inline std::uint64_t searchWith(std::uint32_t n, DoubleMatrix L,
                                                              DoubleMatrix M, UIntMatrix H,
                                                              std::ostream& out) {
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) H[i][j] = j;
  }
  std::uint64_t printed = 0;
  for (std::uint32_t k = 0; k < n; ++k) {
    // With row k tame, row k and column k do not change in pass k (by the argument above: row
    // k's pairs have a = M[k][k] >= 0, so M[k][j] <= fl(a + M[k][j]); column k's have
    // M[i][k] <= fl(M[i][k] + M[k][k])). Every other row then reads the same row k, M[i][k] and
    // L[i][k] throughout the pass, its own pairs do not depend on one another, and only its
    // open pairs need evaluating, in column order.
    const bool rowKTame = tameRow(M[k], L[k], n);
    const double* rowK = M[k];
    for (std::uint32_t i = 0; i < n; ++i) {
      if (rowKTame && tame(M[i][k], L[i][k])) {
        if (i == k) continue;
        const double* rowI = M[i];
        const double a = M[i][k];
        for (std::uint32_t j = Scan::nextOpen(rowI, rowK, a, 0, n); j < n;
             j = Scan::nextOpen(rowI, rowK, a, j + 1, n)) {
          printed += relax(L, M, H, i, j, k, out);
        }
      } else {
        // Values outside the tame range: every triple of the row, as written.
        for (std::uint32_t j = 0; j < n; ++j) printed += relax(L, M, H, i, j, k, out);
      }
    }
  }
  return printed;
}

#if defined(__x86_64__)
std::uint64_t searchSse2(std::uint32_t n, DoubleMatrix L, DoubleMatrix M, UIntMatrix H,
                         std::ostream& out) {
  return searchWith<Sse2Scan>(n, L, M, H, out);
}

__attribute__((target("avx2"))) std::uint64_t searchAvx2(std::uint32_t n, DoubleMatrix L,
                                                         DoubleMatrix M, UIntMatrix H,
                                                         std::ostream& out) {
  return searchWith<Avx2Scan>(n, L, M, H, out);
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
#else
    case ScanWidth::sse2:
    case ScanWidth::avx2:
      return false;
#endif
  }
  return false;
}

std::uint64_t searchWays(std::uint32_t nodeCount, DoubleMatrix loss, DoubleMatrix metric,
                         UIntMatrix nextHop, std::ostream& diagnostics, ScanWidth width) {
  if (width == ScanWidth::widest) {
    // Chosen at run time, so the default build stays portable.
    static const ScanWidth widest =
        scanAvailable(ScanWidth::avx2)
            ? ScanWidth::avx2
            : (scanAvailable(ScanWidth::sse2) ? ScanWidth::sse2 : ScanWidth::scalar);
    width = widest;
  }
  switch (width) {
#if defined(__x86_64__)
    case ScanWidth::avx2:
      return searchAvx2(nodeCount, loss, metric, nextHop, diagnostics);
    case ScanWidth::sse2:
      return searchSse2(nodeCount, loss, metric, nextHop, diagnostics);
#endif
    default:
      return searchWith<ScalarScan>(nodeCount, loss, metric, nextHop, diagnostics);
  }
}
