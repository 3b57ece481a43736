#pragma once
// Dense square tables of the whole system: one contiguous row-major block of cells reached
// through an array of row pointers, so that a matrix can be cleared with one pass.
//
// Ownership: whoever allocates a matrix releases it with the matching release function;
// a borrower never releases what it was lent.
//
// Limits (not checked): `rows` >= 1, since the block is found through row pointer 0, and
// `rows` * `cols` < 2^32. Cells are not initialised. An allocation that cannot be satisfied
// throws std::bad_alloc (nothing inside the system catches it).

#include <cstdint>

using DoubleMatrix = double**;
using UIntMatrix = std::uint32_t**;
// Each cell points at the per-traffic-class values of its link; allocClassTensor gives every
// cell room for exactly one class.
using ClassTensor = double***;

DoubleMatrix allocDoubleMatrix(std::uint32_t rows, std::uint32_t cols);
UIntMatrix allocUIntMatrix(std::uint32_t rows, std::uint32_t cols);
ClassTensor allocClassTensor(std::uint32_t rows, std::uint32_t cols);

// Null is accepted and ignored.
void releaseMatrix(DoubleMatrix matrix);
void releaseMatrix(UIntMatrix matrix);
void releaseClassTensor(ClassTensor tensor);
