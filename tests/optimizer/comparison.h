#pragma once
// Bit-for-bit comparison of two optimizer renderings (the optimizer and the literal reference,
// or two kernels). Each function returns an empty string when both agree, otherwise a
// description of the first difference, so that a failing check can name the cell and values.
//
// Doubles are compared by their bit patterns: a NaN equals a NaN of the same pattern, and
// -0 differs from 0, since both differences show in the printed results.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "instance/matrix.h"
#include "tests/optimizer/optimizer_access.h"

inline bool sameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

std::string showDouble(double value);  // shortest exact form plus the bit pattern

// First line at which two diagnostics texts differ, with both lines.
std::string textDifference(const std::string& actual, const std::string& expected);

std::string matrixDifference(const char* name, std::uint32_t n, DoubleMatrix actual,
                             DoubleMatrix expected);
std::string matrixDifference(const char* name, std::uint32_t n, UIntMatrix actual,
                             UIntMatrix expected);
std::string tensorDifference(const char* name, std::uint32_t n, std::uint32_t classCount,
                             ClassTensor actual, ClassTensor expected);

inline std::string valueDifference(const char* name, double actual, double expected) {
  if (sameBits(actual, expected)) return "";
  return std::string(name) + ": " + showDouble(actual) + " vs reference " + showDouble(expected);
}

// Ways of every goal: same number of sets and ways, same node lists, same share bits.
template <typename WaysA, typename WaysB>
std::string waysDifference(const WaysA& actual, const WaysB& expected) {
  if (actual.size() != expected.size()) return "number of way sets differs";
  for (std::size_t g = 0; g < actual.size(); ++g) {
    const auto& a = actual[g].ways;
    const auto& b = expected[g].ways;
    std::ostringstream where;
    where << "goal " << g;
    if (a.size() != b.size()) {
      where << ": " << a.size() << " ways vs reference " << b.size();
      return where.str();
    }
    for (std::size_t w = 0; w < a.size(); ++w) {
      if (a[w].nodes != b[w].nodes) {
        where << " way " << w << ": node lists differ";
        return where.str();
      }
      const std::string share = valueDifference("share", a[w].share, b[w].share);
      if (!share.empty()) return where.str() + " way " + std::to_string(w) + " " + share;
    }
  }
  return "";
}

// Transfer ratios and goal function, then the ways.
template <typename OptA, typename OptB>
std::string resultDifference(const OptA& actual, const OptB& expected) {
  std::string d = valueDifference("goalFunction", actual.goalFunction(), expected.goalFunction());
  if (!d.empty()) return d;
  if (actual.transferRatio().size() != expected.transferRatio().size())
    return "ratio count differs";
  for (std::size_t g = 0; g < actual.transferRatio().size(); ++g) {
    d = valueDifference(("transferRatio[" + std::to_string(g) + "]").c_str(),
                        actual.transferRatio()[g], expected.transferRatio()[g]);
    if (!d.empty()) return d;
  }
  d = valueDifference("wayWeight", actual.wayWeight(), expected.wayWeight());
  if (!d.empty()) return d;
  return waysDifference(actual.ways(), expected.ways());
}

// The way-search matrices, which every run fills.
template <typename OptA, typename OptB>
std::string searchMatrixDifference(const OptA& actualOptimizer, const OptB& expectedOptimizer) {
  const auto& actual = work(actualOptimizer);
  const auto& expected = work(expectedOptimizer);
  const std::uint32_t n = expected.nodeCount;
  std::string d = matrixDifference("lossMatrix", n, actual.lossMatrix, expected.lossMatrix);
  if (d.empty()) d = matrixDifference("metricMatrix", n, actual.metricMatrix, expected.metricMatrix);
  if (d.empty()) d = matrixDifference("nextHop", n, actual.nextHop, expected.nextHop);
  return d;
}

// The loading state: link matrices and class tensors, as the last loading left them.
template <typename OptA, typename OptB>
std::string loadingMatrixDifference(const OptA& actualOptimizer, const OptB& expectedOptimizer) {
  const auto& actual = work(actualOptimizer);
  const auto& expected = work(expectedOptimizer);
  const std::uint32_t n = expected.nodeCount;
  const std::uint32_t c = expected.classCount;
  std::string d = matrixDifference("linkLoad", n, actual.linkLoad, expected.linkLoad);
  if (d.empty()) d = matrixDifference("linkLoss", n, actual.linkLoss, expected.linkLoss);
  if (d.empty()) d = matrixDifference("linkDelay", n, actual.linkDelay, expected.linkDelay);
  if (d.empty()) d = tensorDifference("classLoad", n, c, actual.classLoad, expected.classLoad);
  if (d.empty()) d = tensorDifference("classLoss", n, c, actual.classLoss, expected.classLoss);
  if (d.empty()) d = tensorDifference("classDelay", n, c, actual.classDelay, expected.classDelay);
  return d;
}
