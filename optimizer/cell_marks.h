#pragma once
// Marks on the cells of an N x N matrix; next() starts a new set without clearing the old one.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

class CellMarks {
 public:
  void resize(std::size_t cells) {
    marks_.assign(cells, 0);
    stamp_ = 0;
  }
  void release() {
    marks_.clear();
    marks_.shrink_to_fit();
  }
  // A new, empty set of marks.
  void next() {
    if (++stamp_ == 0) {  // wrapped round: marks of long ago would count again
      std::fill(marks_.begin(), marks_.end(), 0u);
      stamp_ = 1;
    }
  }
  void mark(std::size_t cell) { marks_[cell] = stamp_; }
  bool marked(std::size_t cell) const { return marks_[cell] == stamp_; }

 private:
  std::vector<std::uint32_t> marks_;
  std::uint32_t stamp_ = 0;
};
