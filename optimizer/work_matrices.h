#pragma once
// The nine square work matrices of an optimizer, owned by it and indexed [from node][to node]:
// cell (i, j) is the link i -> j. The class tensors hold one traffic class per cell, so
// `classCount` is 1 while the matrices exist.
//
// Cells are not initialised; every operation that reads a matrix has filled it before.

#include <cstdint>

#include "instance/matrix.h"

// Read-only views of the matrices, for those that only read an optimizer's state.
using ConstDoubleMatrix = const double* const*;
using ConstUIntMatrix = const std::uint32_t* const*;
using ConstClassTensor = const double* const* const*;

struct WorkMatrices {
  WorkMatrices() = default;
  WorkMatrices(const WorkMatrices&) = delete;
  WorkMatrices& operator=(const WorkMatrices&) = delete;
  ~WorkMatrices() { release(); }

  // Releases what is held, then allocates the nine matrices for `nodes` nodes in declaration
  // order.
  void allocate(std::uint32_t nodes);
  // Releases all nine (an absent one is skipped) and sets both counts to 0.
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
};
