#pragma once
// The reasons of a refusal as the tests compare them: none for a value.

#include <string>
#include <vector>

#include "sweep/checked.h"

template <class T>
std::vector<std::string> reasonsOf(const Checked<T>& checked) {
  if (checked) return {};
  return checked.refusal().reasons;
}

// The one reason of a refusal, empty for a value.
template <class T>
std::string reasonOf(const Checked<T>& checked) {
  if (checked) return {};
  return checked.refusal().reasons.front();
}
