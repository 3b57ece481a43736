// Layout of DoubleMatrix, UIntMatrix and ClassTensor.

#include "instance/matrix.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace {

template <typename Cell>
void expectRowPointersOverOneBlock(Cell** m, std::uint32_t rows, std::uint32_t cols) {
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m[0], nullptr);
  for (std::uint32_t i = 0; i < rows; ++i) {
    EXPECT_EQ(m[i], m[0] + static_cast<std::size_t>(i) * cols) << "row " << i;
  }
  // One pass over the block is visible through every row pointer.
  const std::size_t cellCount = static_cast<std::size_t>(rows) * cols;
  for (std::size_t k = 0; k < cellCount; ++k) m[0][k] = static_cast<Cell>(k + 1);
  for (std::uint32_t i = 0; i < rows; ++i) {
    for (std::uint32_t j = 0; j < cols; ++j) {
      EXPECT_EQ(m[i][j], static_cast<Cell>(static_cast<std::size_t>(i) * cols + j + 1))
          << "cell " << i << "," << j;
    }
  }
}

TEST(Matrix, DoubleMatrixRowPointersOverOneContiguousBlock) {
  for (auto [rows, cols] : {std::pair<std::uint32_t, std::uint32_t>{3, 5}, {5, 3}, {7, 7}, {1, 4}}) {
    DoubleMatrix m = allocDoubleMatrix(rows, cols);
    expectRowPointersOverOneBlock(m, rows, cols);
    releaseMatrix(m);
  }
}

TEST(Matrix, UIntMatrixRowPointersOverOneContiguousBlock) {
  for (auto [rows, cols] : {std::pair<std::uint32_t, std::uint32_t>{4, 3}, {3, 4}, {10, 10}}) {
    UIntMatrix m = allocUIntMatrix(rows, cols);
    expectRowPointersOverOneBlock(m, rows, cols);
    releaseMatrix(m);
  }
}

TEST(Matrix, OneByOneHasOnlyRowPointerZero) {
  // Under the sanitizers a write of a second row pointer would be an overflow of the
  // one-element row-pointer array.
  DoubleMatrix d = allocDoubleMatrix(1, 1);
  d[0][0] = 2.5;
  EXPECT_EQ(d[0][0], 2.5);
  releaseMatrix(d);

  UIntMatrix u = allocUIntMatrix(1, 1);
  u[0][0] = 7u;
  EXPECT_EQ(u[0][0], 7u);
  releaseMatrix(u);

  ClassTensor t = allocClassTensor(1, 1);
  *t[0][0] = 3.5;
  EXPECT_EQ(*t[0][0], 3.5);
  releaseClassTensor(t);
}

TEST(Matrix, ZeroColumnsGiveEmptyBlockAndEqualRowPointers) {
  DoubleMatrix d = allocDoubleMatrix(4, 0);
  UIntMatrix u = allocUIntMatrix(4, 0);
  ClassTensor t = allocClassTensor(4, 0);
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(d[i], d[0]) << "row " << i;
    EXPECT_EQ(u[i], u[0]) << "row " << i;
    EXPECT_EQ(t[i], t[0]) << "row " << i;
  }
  releaseMatrix(d);
  releaseMatrix(u);
  releaseClassTensor(t);
}

TEST(Matrix, ClassTensorCellsPointAtAdjacentValues) {
  constexpr std::uint32_t rows = 3;
  constexpr std::uint32_t cols = 4;
  ClassTensor t = allocClassTensor(rows, cols);
  ASSERT_NE(t, nullptr);
  double* values = t[0][0];  // cell (0, 0) points at the start of the value block
  ASSERT_NE(values, nullptr);
  for (std::uint32_t i = 0; i < rows; ++i) {
    EXPECT_EQ(t[i], t[0] + static_cast<std::size_t>(i) * cols) << "row " << i;
    for (std::uint32_t j = 0; j < cols; ++j) {
      EXPECT_EQ(t[i][j], values + static_cast<std::size_t>(i) * cols + j) << i << "," << j;
      if (j + 1 < cols) {
        EXPECT_EQ(t[i][j] + 1, t[i][j + 1]) << i << "," << j;
      }
    }
    // The last cell of row i and the first of row i + 1 are adjacent too.
    if (i + 1 < rows) {
      EXPECT_EQ(t[i][cols - 1] + 1, t[i + 1][0]) << "row " << i;
    }
  }
  // Each cell owns one double: writing through one cell is seen only there.
  for (std::size_t k = 0; k < rows * cols; ++k) values[k] = static_cast<double>(k);
  for (std::uint32_t i = 0; i < rows; ++i) {
    for (std::uint32_t j = 0; j < cols; ++j) EXPECT_EQ(*t[i][j], static_cast<double>(i * cols + j));
  }
  releaseClassTensor(t);
}

TEST(Matrix, SquareClassTensorOfNodeCount) {
  constexpr std::uint32_t n = 9;
  ClassTensor t = allocClassTensor(n, n);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) EXPECT_EQ(t[i][j], t[0][0] + i * n + j);
  }
  releaseClassTensor(t);
}

TEST(Matrix, ReleasingNullDoesNothing) {
  releaseMatrix(static_cast<DoubleMatrix>(nullptr));
  releaseMatrix(static_cast<UIntMatrix>(nullptr));
  releaseClassTensor(nullptr);
  SUCCEED();
}

}  // namespace
