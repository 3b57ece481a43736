// The loss and delay models, bit for bit: a straightforward transcription of every formula, operation by
// operation in the grouping the models prescribe, compared with the model classes over a grid of
// inputs that includes NaN, infinities, negative values, 0 and 1. Any rewrite of the models that
// changes a single bit of a result (reordering, fusing, "simplifying") fails here.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "queueing/delay_queueing_for_all_buffers.h"
#include "queueing/loss_probability_queueing.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The transcription. K - 1 and K + 1 are formed in 32-bit integer arithmetic; the wrap-around at
// the ends of the range (the choice of queueing/buffer_size.h) is reproduced through 64 bits.

std::int32_t intPlus(std::int32_t k, std::int32_t d) {
  // The sum is formed in 64 bits, where it cannot overflow, and then narrowed modulo 2^32. So
  // kMinK plus -1 becomes kMaxK and kMaxK plus 1 becomes kMinK, without the undefined behaviour of
  // signed overflow.
  return static_cast<std::int32_t>(static_cast<std::int64_t>(k) + d);  // modular since C++20
}

// The denominator reuses c * rho instead of calling pow for K + 1. For rho 0.5 and K 10, c is
// 1/1024 and the result is (1/2048) / (2047/2048) = 1/2047. K 0 gives (1 - rho) / (1 - rho) = 1,
// and rho 1 gives 0/0, a NaN.
double refProbability(double rho, std::int32_t K) {
  const double c = std::pow(rho, static_cast<double>(K));
  return ((1 - rho) * c) / (1 - c * rho);
}

// Writes exactly n results into r, and nothing when n is 0. The order of the early returns
// matters: loads that are all zero give 0 even when C is 0 too, because that test comes first.
void refClassProbabilities(const double* l, std::uint32_t n, double C, std::int32_t Kint,
                           double* r) {
  if (n == 0) return;
  bool allZero = true;
  for (std::uint32_t i = 0; i < n; ++i) {
    // -0.0 counts as no load, while NaN compares unequal to 0 and so counts as load.
    if (l[i] != 0) allZero = false;
  }
  if (allZero) {
    for (std::uint32_t i = 0; i < n; ++i) r[i] = 0;
    return;
  }
  if (C == 0) {
    for (std::uint32_t i = 0; i < n; ++i) r[i] = 1;
    return;
  }
  double S = 0;
  for (std::uint32_t i = 0; i < n; ++i) S = S + l[i];
  // The comparison is strict and false for NaN. A NaN sum therefore goes on into the formulas, and
  // so does S == C, where rho is 1 and G becomes 0/0.
  if (S > C) {
    for (std::uint32_t i = 0; i < n; ++i) r[i] = 1;
    return;
  }
  const double K = static_cast<double>(Kint);
  const std::int32_t Km1 = intPlus(Kint, -1);
  const double rho = S / C;
  const double P = refProbability(rho, Kint);
  // rho^(K+1) comes from its own pow here, not from rho^K * rho as in refProbability, and the two
  // may differ in the last bit. K + 1.0 is added in double, so it does not wrap at kMaxK as Km1
  // does at kMinK.
  const double G = ((std::pow(rho, K) - 1) * rho) / (std::pow(rho, K + 1.0) - 1);
  // The first class depends on its own load and, through G, on the total. It has no zero-load
  // check: loads 0 and 50 with C 100 and K 1 give pow(0, 0) = 1, so r[0] is G = (-0.5 * 0.5) /
  // -0.75 = 1/3.
  r[0] = refProbability(l[0] / C, Km1) * G;
  for (std::uint32_t j = 1; j < n; ++j) {
    // Without this exit the division by x below would divide by zero.
    if (l[j] == 0) {
      r[j] = 0;
      continue;
    }
    const double x = l[j] / C;
    double A = 0;
    for (std::uint32_t i = 0; i < j; ++i) A = A + l[i] / C;
    // The small start keeps B above zero for the last class, which has no loads after it.
    // Otherwise the division by B in V would be by zero.
    double B = 1e-12;
    for (std::uint32_t i = j + 1; i < n; ++i) B = B + l[i] / C;
    const double Q = P * rho;
    // U is what remains of Q after the classes before j, V what remains after class j as well, so
    // their difference over x belongs to class j. Loads 30 and 20 with C 100 and K 10 give Q about
    // 2.44e-4, U about 2.42e-4 and V about 0, hence r[1] about 1.2e-3. Dividing and multiplying by
    // the same factor cancels on paper, but each step rounds and must stay.
    const double U = ((Q - (refProbability(A, Km1) * G) * A) / (B + x)) * (B + x);
    const double V = ((Q - (refProbability(A + x, Km1) * G) * (A + x)) / B) * B;
    const double rj = (U - V) / x;
    // Rounding can push a tiny difference below zero, which becomes +0. NaN fails the comparison
    // and is kept.
    r[j] = (rj < 0) ? 0.0 : rj;
  }
}

double refDelay(double rho, double lambda, double b, std::int32_t Kint) {
  const double K = static_cast<double>(Kint);
  const double R = std::pow(rho, K);
  // K + 1 is added as an integer, so at kMaxK it wraps to -2147483648 while K itself stays
  // 2147483647.
  const double numerator = (1 - (static_cast<double>(intPlus(Kint, 1)) - K * rho) * R) * (rho * rho);
  // The quotient is rounded before it is multiplied in; computing lambda * 1e6 / b instead could
  // change the last bit.
  const double perBit = 1e6 / b;
  const double denominator = (((1 - R * rho) * (1 - rho)) * lambda) * perBit;
  return numerator / denominator;
}

// Takes the same early exits in the same order as refClassProbabilities, with 1e40 in place of 1,
// then goes through the classes once, carrying the running utilisation and its powers from each
// class to the next.
void refClassDelays(const double* l, std::uint32_t n, double C, std::int32_t Kint, double* r) {
  if (n == 0) return;
  bool allZero = true;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (l[i] != 0) allZero = false;
  }
  if (allZero) {
    for (std::uint32_t i = 0; i < n; ++i) r[i] = 0;
    return;
  }
  if (C == 0) {
    for (std::uint32_t i = 0; i < n; ++i) r[i] = 1e40;
    return;
  }
  double S = 0;
  for (std::uint32_t i = 0; i < n; ++i) S = S + l[i];
  if (S > C) {
    for (std::uint32_t i = 0; i < n; ++i) r[i] = 1e40;
    return;
  }
  const double K = static_cast<double>(Kint);
  // k1 wraps at kMinK to 2147483647, whereas K - 1.0 below is a double and gives -2147483649. Both
  // forms are used, and they are not interchangeable.
  const double k1 = static_cast<double>(intPlus(Kint, -1));
  const double rho = S / C;
  const double R = std::pow(rho, K);
  const double W = 1 - R * rho;
  // Apart from rounding, L and H add up to 1: with rho 0.5 and K 10 they are about 0.49976 and
  // 0.50024.
  const double L = ((1 - R) / W) * rho;
  const double H = (1 - rho) / W;
  double sPrev = 0;
  double uPrev = 0;
  double vPrev = 0;
  for (std::uint32_t j = 0; j < n; ++j) {
    double t, o, f;
    // The test is on the value, not on j == 0, so every zero-load class at the front also takes
    // 1e-7. A t of 0 would make s / t below a division by zero.
    if (sPrev == 0) {
      t = 1e-7;
      o = std::pow(1e-7, K - 1.0);
      f = o * 1e-7;
    } else {
      t = sPrev;
      o = uPrev;
      f = vPrev;
    }
    const double s = sPrev + l[j] / C;
    const double u = std::pow(s, K - 1.0);
    const double v = u * s;
    const double E0 = ((1 / (1 - f)) * L) * ((1 - s) / (1 - v));
    // A zero-load class after a loaded one has s equal to t, so (f - v) / (t - s) is 0/0 and its
    // result is NaN. The carried values do not change, so later classes are unaffected.
    const double D = ((1 - v) / (1 - s) - (f - v) / (t - s)) * E0 + H;
    const double E = E0 / ((D * C) * (1 - t));
    const double T1 = (((1 - H / D) * K) * (f + 1)) / (((1 - f) * C) * (1 - t));
    const double T2 = ((1 - u) / (1 - s) + ((o - u) * t) / (t - s)) * (K * E);
    const double T3 = ((1 - (K - (K - 1.0) * s) * u) / ((1 - s) * (1 - s))) * E;
    const double T4 = (((K - k1 * (s / t)) * (o - u)) / ((1 - s / t) * (1 - s / t))) * E;
    r[j] = ((T1 - T2) + T3) + T4;
    sPrev = s;
    uPrev = u;
    vPrev = v;
  }
}

// ---------------------------------------------------------------------------------------------

// Keeps the compiler from evaluating the reference at compile time on constant inputs (where its
// own correctly rounded pow could differ from the library's in the last bit).
double opaque(double x) {
  volatile double v = x;
  return v;
}

// NaNs match whatever their sign or payload. Everything else is compared by bytes, so +0 and -0
// differ although == calls them equal.
bool sameResult(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Seventeen significant digits are enough to recover each double exactly, so a reported case can
// be reproduced.
std::string describe(const std::vector<double>& loads, double capacity, std::int32_t k) {
  std::ostringstream out;
  out.precision(17);
  out << "loads {";
  for (double l : loads) out << " " << l;
  out << " } capacity " << capacity << " K " << k;
  return out.str();
}

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int32_t kMinK = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMaxK = std::numeric_limits<std::int32_t>::max();

const std::vector<double> kUtilisations = {kNaN, -kInf, -2.0, -1.0, -0.5, -0.0, 0.0, 1e-7,
                                           0.1, 0.3, 0.5, 0.9, 0.99, 1.0 - 1e-8, 1.0,
                                           1.0 + 1e-8, 1.5, 2.0, kInf};
// kMinK and kMaxK make K - 1 and K + 1 wrap; 0 and 1 turn K - 1 into -1 and 0.
const std::vector<std::int32_t> kBuffers = {kMinK, -5, -1, 0, 1, 2, 3, 10, 100, 1000, kMaxK};
const std::vector<double> kLoads = {kNaN, -kInf, -20.0, -0.0, 0.0, 1e-5, 20.0, 30.0, 50.0, 100.0, kInf};
const std::vector<double> kCapacities = {kNaN, -100.0, -0.0, 0.0, 1.0, 50.0, 100.0, kInf};

// Every load vector of length 0 to 3 over kLoads, plus a few longer ones.
std::vector<std::vector<double>> loadVectors() {
  // The list starts with the empty vector, which covers n = 0. With 11 loads it holds 1 + 11 + 121
  // + 1331 + 3 = 1467 vectors.
  std::vector<std::vector<double>> vectors = {{}};
  for (double a : kLoads) {
    vectors.push_back({a});
    for (double b : kLoads) {
      vectors.push_back({a, b});
      for (double c : kLoads) vectors.push_back({a, b, c});
    }
  }
  vectors.push_back({10.0, 0.0, 20.0, 0.0, 30.0});
  vectors.push_back({1.0, 2.0, 3.0, 4.0, 5.0, 6.0});
  vectors.push_back({0.0, 0.0, 0.0, 40.0});
  return vectors;
}

constexpr int kMaxReported = 10;

TEST(LiteralReference, ProbabilityBitForBit) {
  const std::unique_ptr<LossProbability> model = std::make_unique<LossProbabilityQueueing>();
  long compared = 0;
  int mismatches = 0;
  for (double rho : kUtilisations) {
    for (std::int32_t k : kBuffers) {
      const double actual = model->probability(opaque(rho), k);
      const double expected = refProbability(opaque(rho), k);
      ++compared;
      // The increment runs for each mismatch, so the final count is complete although only the
      // first ten are printed.
      if (!sameResult(actual, expected) && ++mismatches <= kMaxReported) {
        ADD_FAILURE() << "probability(" << rho << ", " << k << ") = " << actual << ", reference "
                      << expected;
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << compared;
}

TEST(LiteralReference, DelayBitForBit) {
  const std::unique_ptr<Delay> model = std::make_unique<DelayQueueingForAllBuffers>();
  const std::vector<double> lambdas = {kNaN, -kInf, -1.0, -0.0, 0.0, 1e-3, 1.0, 50.0, 99.0, kInf};
  const std::vector<double> packetBits = {kNaN, -8000.0, -0.0, 0.0, 1.0, 8000.0, 1e9, kInf};
  long compared = 0;
  int mismatches = 0;
  for (double rho : kUtilisations) {
    for (double lambda : lambdas) {
      for (double b : packetBits) {
        for (std::int32_t k : kBuffers) {
          const double actual = model->delay(opaque(rho), opaque(lambda), opaque(b), k);
          const double expected = refDelay(opaque(rho), opaque(lambda), opaque(b), k);
          ++compared;
          if (!sameResult(actual, expected) && ++mismatches <= kMaxReported) {
            ADD_FAILURE() << "delay(" << rho << ", " << lambda << ", " << b << ", " << k
                          << ") = " << actual << ", reference " << expected;
          }
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << compared;
}

template <typename ModelCall, typename RefCall>
void compareClassOperation(ModelCall modelCall, RefCall refCall) {
  // Both arrays have one element more than n. The comparison includes it, so a write past the end
  // shows up, as does a result the model left unwritten.
  constexpr double kSentinel = -7.25;
  long compared = 0;
  int mismatches = 0;
  for (const std::vector<double>& constLoads : loadVectors()) {
    std::vector<double> loads;
    for (double l : constLoads) loads.push_back(opaque(l));
    const auto n = static_cast<std::uint32_t>(loads.size());
    for (double capacity : kCapacities) {
      for (std::int32_t k : kBuffers) {
        std::vector<double> actual(n + 1, kSentinel);
        std::vector<double> expected(n + 1, kSentinel);
        modelCall(loads.data(), n, opaque(capacity), k, actual.data());
        refCall(loads.data(), n, opaque(capacity), k, expected.data());
        ++compared;
        bool same = true;
        for (std::uint32_t j = 0; j <= n; ++j) same = same && sameResult(actual[j], expected[j]);
        if (!same && ++mismatches <= kMaxReported) {
          std::ostringstream out;
          out.precision(17);
          for (std::uint32_t j = 0; j <= n; ++j) {
            out << "\n  result " << j << ": " << actual[j] << " reference " << expected[j];
          }
          ADD_FAILURE() << describe(loads, capacity, k) << out.str();
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << compared;
}

TEST(LiteralReference, ClassProbabilitiesBitForBit) {
  const std::unique_ptr<LossProbability> model = std::make_unique<LossProbabilityQueueing>();
  compareClassOperation(
      [&](const double* l, std::uint32_t n, double c, std::int32_t k, double* r) {
        model->classProbabilities(l, n, c, k, r);
      },
      refClassProbabilities);
}

TEST(LiteralReference, ClassDelaysBitForBit) {
  const std::unique_ptr<Delay> model = std::make_unique<DelayQueueingForAllBuffers>();
  compareClassOperation(
      [&](const double* l, std::uint32_t n, double c, std::int32_t k, double* r) {
        model->classDelays(l, n, c, k, r);
      },
      refClassDelays);
}

// The grid must actually reach the interesting branches; a grid that only hits the early
// returns would prove little.
TEST(LiteralReference, GridReachesTheFormulas) {
  const LossProbabilityQueueing loss;
  const DelayQueueingForAllBuffers delay;
  int finiteLoss = 0;
  int finiteDelay = 0;
  for (const std::vector<double>& loads : loadVectors()) {
    const auto n = static_cast<std::uint32_t>(loads.size());
    if (n < 2) continue;
    std::vector<double> r(n);
    loss.classProbabilities(loads.data(), n, 100.0, 10, r.data());
    bool all = true;
    // A vector counts only if no result is 0 or 1, the values of the early returns; the delay
    // check below excludes 0 and 1e40 likewise.
    for (double x : r) all = all && std::isfinite(x) && x != 0 && x != 1;
    finiteLoss += all ? 1 : 0;
    delay.classDelays(loads.data(), n, 100.0, 10, r.data());
    all = true;
    for (double x : r) all = all && std::isfinite(x) && x != 0 && x != 1e40;
    finiteDelay += all ? 1 : 0;
  }
  EXPECT_GT(finiteLoss, 10);
  EXPECT_GT(finiteDelay, 10);
}

}  // namespace
