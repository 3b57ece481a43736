#pragma once
// The nine square work matrices of an optimizer, indexed [from node][to node]: cell (i, j) is
// the link i -> j. The class tensors hold one traffic class per cell, so `classCount` is 1
// while the matrices exist.
//
// Each matrix keeps its cells in one contiguous row-major block (so that it can be cleared with
// one fill), reached through row pointers, as instance/matrix.h lays them out. The storage is
// kept when the matrices are laid out again for fewer nodes and grown for more, so that the
// runs of a worker reuse it instead of allocating anew for every case.
//
// Cells are not initialised; every operation that reads a matrix has filled it before.

#include <cstdint>
#include <vector>

#include "instance/matrix.h"

// Read-only views of the matrices, for those that only read an optimizer's state.
using ConstDoubleMatrix = const double* const*;
using ConstUIntMatrix = const std::uint32_t* const*;
using ConstClassTensor = const double* const* const*;

struct WorkMatrices {
  WorkMatrices() = default;
  WorkMatrices(const WorkMatrices&) = delete;
  WorkMatrices& operator=(const WorkMatrices&) = delete;

  // Lays out the nine matrices for `nodes` nodes, in the storage held (grown when it is too
  // small). The cells keep whatever they held.
  void allocate(std::uint32_t nodes);
  // Gives the storage back and sets both counts to 0; the matrices are absent (null).
  void release();

  std::uint32_t nodeCount = 0;
  std::uint32_t classCount = 0;
  DoubleMatrix lossMatrix = nullptr;    // link loss, then way loss after a search
  DoubleMatrix metricMatrix = nullptr;  // link metric, then way metric after a search
  UIntMatrix nextHop = nullptr;         // the node after i on the best way from i to j
  DoubleMatrix linkLoss = nullptr;
  DoubleMatrix linkLoad = nullptr;
  DoubleMatrix linkDelay = nullptr;
  ClassTensor classLoss = nullptr;
  ClassTensor classLoad = nullptr;
  ClassTensor classDelay = nullptr;

 private:
  std::vector<double> values_;             // the eight blocks of doubles, one after the other
  std::vector<std::uint32_t> hops_;        // nextHop's block
  std::vector<double*> rows_;              // row pointers of the five double matrices
  std::vector<std::uint32_t*> hopRows_;    // row pointers of nextHop
  std::vector<double**> tensorRows_;       // row pointers of the three tensors
  std::vector<double*> tensorCells_;       // cell pointers of the three tensors
  std::uint32_t laidOut_ = 0;              // the node count the pointers are laid out for
};
