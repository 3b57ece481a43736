/*
 * Carves one double vector into eight equal blocks and builds the row and cell pointers that make
 * them indexable as matrices and tensors, with a separate vector for the hops; a repeated call for
 * the same node count leaves the pointers alone.
 */
#include "optimizer/work_matrices.h"

#include <cstddef>

void WorkMatrices::allocate(std::uint32_t nodes) {
  const std::size_t n = nodes;
  const std::size_t cells = n * n;
  // The null test matters for zero nodes: laidOut_ is also 0 before any layout and after release,
  // so the count alone would skip the setup.
  if (laidOut_ != nodes || lossMatrix == nullptr) {
    // Row pointers need at least one entry, so that row 0 finds the block of an empty matrix.
    const std::size_t rows = n == 0 ? 1 : n;
    if (values_.size() < 8 * cells) values_.resize(8 * cells);
    if (hops_.size() < cells) hops_.resize(cells);
    rows_.resize(5 * rows);
    hopRows_.resize(rows);
    tensorRows_.resize(3 * rows);
    tensorCells_.resize(3 * (cells == 0 ? 1 : cells));
    // Taken only after the resize, since growing the vector can move its cells; with 3 nodes the
    // matrices start at 0, 9, 18, 27 and 36, the tensors at 45, 54 and 63.
    double* block = values_.data();
    DoubleMatrix* const plain[] = {&lossMatrix, &metricMatrix, &linkLoss, &linkLoad, &linkDelay};
    for (std::size_t m = 0; m < 5; ++m) {
      double** const rowPointers = rows_.data() + m * rows;
      rowPointers[0] = block;
      for (std::size_t i = 0; i < n; ++i) rowPointers[i] = block + i * n;
      *plain[m] = rowPointers;
      block += cells;
    }
    hopRows_[0] = hops_.data();
    for (std::size_t i = 0; i < n; ++i) hopRows_[i] = hops_.data() + i * n;
    nextHop = hopRows_.data();
    ClassTensor* const tensors[] = {&classLoss, &classLoad, &classDelay};
    for (std::size_t t = 0; t < 3; ++t) {
      double*** const rowPointers = tensorRows_.data() + t * rows;
      double** const cellPointers = tensorCells_.data() + t * (cells == 0 ? 1 : cells);
      rowPointers[0] = cellPointers;
      // Keeps [0][0] pointing at the block when there are no cells and the loops below do nothing.
      cellPointers[0] = block;
      for (std::size_t c = 0; c < cells; ++c) cellPointers[c] = block + c;  // one class a cell
      for (std::size_t i = 0; i < n; ++i) rowPointers[i] = cellPointers + i * n;
      *tensors[t] = rowPointers;
      block += cells;
    }
    laidOut_ = nodes;
  }
  classCount = 1;
  nodeCount = nodes;
}

void WorkMatrices::release() {
  values_ = {};
  hops_ = {};
  rows_ = {};
  hopRows_ = {};
  tensorRows_ = {};
  tensorCells_ = {};
  laidOut_ = 0;
  lossMatrix = metricMatrix = linkLoss = linkLoad = linkDelay = nullptr;
  nextHop = nullptr;
  classLoss = classLoad = classDelay = nullptr;
  nodeCount = 0;
  classCount = 0;
}
