#include "instance/random_fraction.h"

#include <cstdlib>

double randomFraction() {
  double sum = 0.0;
  double weight = 0.5;
  for (int bit = 0; bit < 20; ++bit) {
    sum += (std::rand() & 1) * weight;  // exact: a power of two times 0 or 1
    weight /= 2.0;
  }
  return sum;
}
