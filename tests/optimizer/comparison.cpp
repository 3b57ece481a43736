/*
 * Turns the first mismatch between two sets of results into a message that a failing check can
 * print. The matrix and tensor functions walk the cells row by row and stop at the first that
 * differs, so later mismatches go unreported. Doubles pass through valueDifference, which formats
 * both sides with showDouble, while unsigned cells are compared directly. The caller's n and
 * classCount must fit both arguments, as they alone bound the loops.
 */
#include "tests/optimizer/comparison.h"

#include <cstdio>

std::string showDouble(double value) {
  char text[64];
  // Seventeen significant digits tell any two finite doubles apart (0.1 shows as
  // 0.10000000000000001), and the hex pattern also separates NaNs.
  std::snprintf(text, sizeof text, "%.17g (0x%016llx)", value,
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)));
  return text;
}

std::string textDifference(const std::string& actual, const std::string& expected) {
  if (actual == expected) return "";
  std::istringstream a(actual);
  std::istringstream b(expected);
  std::string lineA;
  std::string lineB;
  for (std::size_t line = 1;; ++line) {
    const bool moreA = static_cast<bool>(std::getline(a, lineA));
    const bool moreB = static_cast<bool>(std::getline(b, lineB));
    if (!moreA && !moreB) return "diagnostics differ only in their final line end";
    if (!moreA || !moreB || lineA != lineB) {
      std::ostringstream out;
      out << "diagnostics line " << line << ": \"" << (moreA ? lineA : "<end>")
          << "\" vs reference \"" << (moreB ? lineB : "<end>") << "\"";
      return out.str();
    }
  }
}

namespace {

std::string cellName(const char* name, std::uint32_t i, std::uint32_t j) {
  return std::string(name) + "[" + std::to_string(i) + "][" + std::to_string(j) + "]";
}

}  // namespace

std::string matrixDifference(const char* name, std::uint32_t n, DoubleMatrix actual,
                             DoubleMatrix expected) {
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      const std::string d = valueDifference(cellName(name, i, j).c_str(), actual[i][j],
                                            expected[i][j]);
      if (!d.empty()) return d;
    }
  }
  return "";
}

std::string matrixDifference(const char* name, std::uint32_t n, UIntMatrix actual,
                             UIntMatrix expected) {
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      if (actual[i][j] != expected[i][j]) {
        return cellName(name, i, j) + ": " + std::to_string(actual[i][j]) + " vs reference " +
               std::to_string(expected[i][j]);
      }
    }
  }
  return "";
}

std::string tensorDifference(const char* name, std::uint32_t n, std::uint32_t classCount,
                             ClassTensor actual, ClassTensor expected) {
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      for (std::uint32_t c = 0; c < classCount; ++c) {
        // The temporary name lives until this full expression ends, so its c_str() stays valid
        // throughout the call.
        const std::string d = valueDifference(
            (cellName(name, i, j) + "[" + std::to_string(c) + "]").c_str(), actual[i][j][c],
            expected[i][j][c]);
        if (!d.empty()) return d;
      }
    }
  }
  return "";
}
