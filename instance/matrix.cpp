#include "instance/matrix.h"

#include <cstddef>

namespace {

template <typename Cell>
Cell** allocRowPointerMatrix(std::uint32_t rows, std::uint32_t cols) {
  // The cell count is a 32-bit quantity by design; the product is formed in size_t so that
  // the allocation itself never wraps.
  const std::size_t cellCount = static_cast<std::size_t>(rows) * cols;
  // A matrix without rows still gets row pointer 0, so that release finds its block.
  Cell** rowPointers = new Cell*[rows == 0 ? 1 : rows];
  Cell* block = new Cell[cellCount];
  rowPointers[0] = block;
  for (std::uint32_t i = 1; i < rows; ++i) rowPointers[i] = block + static_cast<std::size_t>(i) * cols;
  return rowPointers;
}

template <typename Cell>
void releaseRowPointerMatrix(Cell** matrix) {
  if (matrix == nullptr) return;
  delete[] matrix[0];
  delete[] matrix;
}

}  // namespace

DoubleMatrix allocDoubleMatrix(std::uint32_t rows, std::uint32_t cols) {
  return allocRowPointerMatrix<double>(rows, cols);
}

UIntMatrix allocUIntMatrix(std::uint32_t rows, std::uint32_t cols) {
  return allocRowPointerMatrix<std::uint32_t>(rows, cols);
}

ClassTensor allocClassTensor(std::uint32_t rows, std::uint32_t cols) {
  const std::size_t cellCount = static_cast<std::size_t>(rows) * cols;
  // Like the plain matrices, an empty tensor keeps row pointer 0 and cell (0, 0), through which
  // release finds the cell block and the value block.
  double*** rowPointers = new double**[rows == 0 ? 1 : rows];
  double** cellBlock = new double*[cellCount == 0 ? 1 : cellCount];
  double* valueBlock = new double[cellCount];
  rowPointers[0] = cellBlock;
  cellBlock[0] = valueBlock;
  for (std::uint32_t i = 0; i < rows; ++i) {
    const std::size_t rowStart = static_cast<std::size_t>(i) * cols;
    rowPointers[i] = cellBlock + rowStart;
    for (std::uint32_t j = 0; j < cols; ++j) rowPointers[i][j] = valueBlock + rowStart + j;
  }
  return rowPointers;
}

void releaseMatrix(DoubleMatrix matrix) { releaseRowPointerMatrix(matrix); }

void releaseMatrix(UIntMatrix matrix) { releaseRowPointerMatrix(matrix); }

void releaseClassTensor(ClassTensor tensor) {
  if (tensor == nullptr) return;
  delete[] tensor[0][0];
  delete[] tensor[0];
  delete[] tensor;
}
