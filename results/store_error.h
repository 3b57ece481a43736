#pragma once
// The one failure of the results store and of the tables kept in it: its message names the file
// and what could not be done.

#include <stdexcept>

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
