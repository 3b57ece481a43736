#pragma once
// Random traffic goals between node pairs that the reachability marks show to be connected.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "instance/matrix.h"

struct Goal {
  std::int32_t source;
  std::int32_t target;        // may equal source when the source lies on a directed cycle
  std::int32_t trafficClass;  // always 0, the only class
  double size;                // offered traffic; set by the driver before each use, not here
};

// Reachability marks, a bit per (row, column) node pair: a mark is 0 or 1, so copying a row's
// marks is an OR of its words. Most of the time of the marks goes into these copies, one per
// link to an expanded node: a whole row of N cells each. As bits they take a 32nd of the memory
// traffic of 32-bit cells (bench/goals_bench: 2000 nodes at density 0.5, 41 s before).
class ReachMarks {
 public:
  explicit ReachMarks(std::uint32_t nodeCount)
      : words_((static_cast<std::size_t>(nodeCount) + 63) / 64),
        bits_(words_ * nodeCount, 0) {}

  bool marked(std::uint32_t row, std::uint32_t column) const {
    return (bits_[row * words_ + column / 64] >> (column % 64) & 1) != 0;
  }
  void mark(std::uint32_t row, std::uint32_t column) {
    bits_[row * words_ + column / 64] |= std::uint64_t{1} << (column % 64);
  }
  // Marks in `row` every column that `from` has marked.
  void copyMarks(std::uint32_t row, std::uint32_t from) {
    std::uint64_t* to = &bits_[row * words_];
    const std::uint64_t* source = &bits_[from * words_];
    for (std::size_t w = 0; w < words_; ++w) to[w] |= source[w];
  }
  bool rowHasMark(std::uint32_t row) const {
    for (std::size_t w = 0; w < words_; ++w) {
      if (bits_[row * words_ + w] != 0) return true;
    }
    return false;
  }

 private:
  std::size_t words_;  // per row
  std::vector<std::uint64_t> bits_;
};

// The list of expanded nodes that every search of one generateGoals call shares. A node joins it
// once for every neighbour it searches, and only whether a node is in it matters, so a mark per
// node answers at once what a scan of the list answered in time of its length.
class ExpandedNodes {
 public:
  explicit ExpandedNodes(std::uint32_t nodeCount) : listed_(nodeCount, 0) {}
  bool contains(std::uint32_t node) const { return listed_[node] != 0; }
  void add(std::uint32_t node) { listed_[node] = 1; }

 private:
  std::vector<unsigned char> listed_;
};

// Expands node s: marks in row s of `marks` the nodes it reaches and returns the nodes
// newly marked by this call and its recursive calls, in order of discovery.
//
// SUBTLE: a neighbour already in expandedNodes (shared by every search of one generateGoals
// call) is not searched again; only the marks its row holds at that moment are copied, and the
// neighbour itself is not marked. The marks are therefore sound but, by design, incomplete.
std::vector<std::uint32_t> collectReachable(std::uint32_t nodeCount, DoubleMatrix capacity,
                                            ReachMarks& marks, std::uint32_t s,
                                            ExpandedNodes& expandedNodes);

// Returns a new array of goalCount goals (release with delete[]), with source, target and
// trafficClass set, drawn goal by goal: source attempts, target attempts, one class fraction.
//
// When goalCount > 0 and no node has an outgoing link no source can ever be drawn: the function
// then returns nullptr after computing the marks and before drawing anything, so the random
// sequence is left where it was. With goalCount 0 it always returns an (empty) array.
Goal* generateGoals(std::uint32_t nodeCount, std::uint32_t goalCount, DoubleMatrix capacity);
