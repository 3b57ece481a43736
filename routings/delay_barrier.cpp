#include "routings/delay_barrier.h"

#include <algorithm>
#include <limits>

namespace {

// The stiff links taken exactly: at most this many, of curvature within kStiffRange of the
// largest.
constexpr std::size_t kMaxStiff = 256;
constexpr double kStiffRange = 1e-4;
// Conjugate gradients stop once the residual, measured through the preconditioner (r' M^-1 r),
// is within this share of the first: an inexact Newton step, which the next step corrects. The
// plain residual's norm is ruled by the ways whose duals have grown large, so that near the end
// a solve to 1e-2 of it took some 250 steps. Measured this way, a case at 100 nodes, density
// 0.5, whose goals do not fit takes as long at seed 1 and 27 to 40 % less at seeds 2, 3 and 42.
constexpr double kSolveShare = 0.2;
constexpr int kMaxConjugateSteps = 400;
// Of the way to the nearest bound (a way's flow or dual 0, a link's capacity) a step goes at
// most this share.
constexpr double kToBound = 0.99;
// The master is settled once a full step's decrement is below this share of D.
constexpr double kSettled = 1e-11;
// A way below this share of its goal's basic way is on its way out (its z / x dominates).
constexpr double kTrace = 1e-6;

// a . b over n entries in four running sums (the substitutions' inner products, which a single
// sum would keep from running four abreast).
double dotOf(const double* a, const double* b, std::size_t n) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
  }
  for (; i < n; ++i) s0 += a[i] * b[i];
  return (s0 + s1) + (s2 + s3);
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// In place, the factor L in the lower triangle of a row-major n x n matrix and L' in its upper
// one (so that both substitutions read rows). A pivot lost to rounding takes its diagonal's
// value instead, which only weakens the preconditioner.
void choleskyInPlace(double* a, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) {
    const double diagonal = a[j * n + j];
    const double left = diagonal - dotOf(a + j * n, a + j * n, j);
    const double pivot = std::sqrt(left > 1e-14 * diagonal ? left : diagonal);
    a[j * n + j] = pivot;
    for (std::size_t i = j + 1; i < n; ++i) {
      a[i * n + j] = (a[i * n + j] - dotOf(a + i * n, a + j * n, j)) / pivot;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < i; ++j) a[j * n + i] = a[i * n + j];
  }
}

// x <- (L L')^-1 x for the factor of choleskyInPlace.
void solveCholesky(const double* l, std::size_t n, double* x) {
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = (x[i] - dotOf(l + i * n, x, i)) / l[i * n + i];
  }
  for (std::size_t i = n; i-- > 0;) {
    x[i] = (x[i] - dotOf(l + i * n + i + 1, x + i + 1, n - i - 1)) / l[i * n + i];
  }
}

}  // namespace

DelayBarrier::DelayBarrier(const Network& network)
    : network_(network),
      curvature_(network.links().size()),
      stiffIndex_(network.links().size(), -1),
      linkScratch_(network.links().size()),
      slot_(network.links().size(), -1) {}

void DelayBarrier::flatten(std::vector<std::vector<PathFlow>>& ways) {
  flat_.clear();
  vars_.clear();
  goalFirst_.clear();
  for (auto& goalWays : ways) {
    const auto first = static_cast<std::uint32_t>(flat_.size());
    for (PathFlow& way : goalWays) {
      if (way.flow > 0) flat_.push_back(&way);
    }
    const auto end = static_cast<std::uint32_t>(flat_.size());
    if (end - first < 2) {
      flat_.resize(first);  // a single way carries its goal whole and does not move
      continue;
    }
    std::uint32_t basic = first;
    for (auto w = first; w < end; ++w) {
      if (flat_[w]->flow > flat_[basic]->flow) basic = w;
    }
    goalFirst_.push_back(static_cast<std::uint32_t>(vars_.size()));
    for (auto w = first; w < end; ++w) {
      if (w != basic) vars_.push_back({w, basic});
    }
  }
  goalFirst_.push_back(static_cast<std::uint32_t>(vars_.size()));
}

double DelayBarrier::totalDelay(const std::vector<double>& flow) const {
  double d = 0;
  for (std::size_t l = 0; l < flow.size(); ++l) {
    const double capacity = network_.links()[l].capacity;
    if (std::isfinite(capacity)) d += flow[l] / (capacity - flow[l]);
  }
  return d;
}

std::uint32_t DelayBarrier::settle(std::vector<std::vector<PathFlow>>& ways,
                                   std::vector<double>& flow, std::uint32_t maxSteps) {
  flatten(ways);
  if (vars_.empty()) return 0;
  // The first mu: each way's flow times its length's excess over its goal's least, on average;
  // each dual then starts at mu / x, on the central path's condition x z = mu.
  std::vector<double> length;
  wayLengths(flow, 0.0, length);
  double excess = 0;
  for (std::size_t g = 0; g + 1 < goalFirst_.size(); ++g) {
    const std::uint32_t basic = vars_[goalFirst_[g]].basic;
    double least = length[basic];
    for (auto k = goalFirst_[g]; k < goalFirst_[g + 1]; ++k) {
      least = std::min(least, length[vars_[k].way]);
    }
    excess += flat_[basic]->flow * (length[basic] - least);
    for (auto k = goalFirst_[g]; k < goalFirst_[g + 1]; ++k) {
      excess += flat_[vars_[k].way]->flow * (length[vars_[k].way] - least);
    }
  }
  const double delay = totalDelay(flow);
  double mu = std::max(excess, kSettled * delay) / static_cast<double>(flat_.size());
  dual_.resize(flat_.size());
  for (std::size_t w = 0; w < flat_.size(); ++w) dual_[w] = mu / flat_[w]->flow;
  std::uint32_t steps = 0;
  while (steps < maxSteps) {
    const Step taken = step(flow, mu);
    ++steps;
    if (!(taken.length > 0)) break;
    if (taken.length == 1.0 && taken.decrement < kSettled * delay) break;
    double complementarity = 0;
    for (std::size_t w = 0; w < flat_.size(); ++w) complementarity += flat_[w]->flow * dual_[w];
    // Lowered fast after a full step, slowly after one the bounds cut short (its point is far
    // from the central path, and a smaller mu would cut the next steps shorter still).
    const double centring = taken.length >= 0.9 ? 0.1 : taken.length >= 0.5 ? 0.3 : 0.8;
    mu = centring * complementarity / static_cast<double>(flat_.size());
  }
  return steps;
}

DelayBarrier::Step DelayBarrier::step(std::vector<double>& flow, double mu) {
  const auto& links = network_.links();
  for (std::size_t l = 0; l < links.size(); ++l) {
    curvature_[l] = delayCurvature(links[l].capacity, flow[l]);
  }
  sigma_.resize(flat_.size());
  for (std::size_t w = 0; w < flat_.size(); ++w) sigma_[w] = dual_[w] / flat_[w]->flow;
  separateTraces();
  std::vector<double> g;
  gradient(flow, mu, g);
  chooseStiff(flow);
  buildBlocks();
  buildWoodbury();
  std::vector<double> rhs(g.size()), v;
  for (std::size_t k = 0; k < g.size(); ++k) rhs[k] = -g[k];
  solve(rhs, v);
  Step taken;
  taken.decrement = -dot(g, v);
  if (!(taken.decrement > 0) || !std::isfinite(taken.decrement)) return taken;
  taken.length = takeStep(v, flow, mu);
  return taken;
}

// Every way's length under the links' first derivatives, less mu / x.
void DelayBarrier::wayLengths(const std::vector<double>& flow, double mu,
                              std::vector<double>& out) {
  const auto& links = network_.links();
  for (std::size_t l = 0; l < links.size(); ++l) {
    linkScratch_[l] = delayLength(links[l].capacity, flow[l]);
  }
  out.assign(flat_.size(), 0.0);
  for (std::size_t w = 0; w < flat_.size(); ++w) {
    double length = 0;
    for (std::uint32_t link : flat_[w]->links) length += linkScratch_[link];
    out[w] = length - mu / flat_[w]->flow;
  }
}

// The barrier problem's gradient in the free variables: each way's length less mu / x, over its
// basic way's.
void DelayBarrier::gradient(const std::vector<double>& flow, double mu, std::vector<double>& out) {
  wayLengths(flow, mu, wayScratch_);
  out.resize(vars_.size());
  for (std::size_t k = 0; k < vars_.size(); ++k) {
    out[k] = wayScratch_[vars_[k].way] - wayScratch_[vars_[k].basic];
  }
}

// The primal step as far as the ways' flows and the links' capacities allow, the duals' own
// step (dz = mu / x - z - (z / x) dx) as far as they stay above 0. Returns the shorter share.
double DelayBarrier::takeStep(const std::vector<double>& v, std::vector<double>& flow, double mu) {
  const auto& links = network_.links();
  std::vector<double> wayMove, linkMove(links.size());
  expand(v, wayMove, linkMove);
  double reach = std::numeric_limits<double>::infinity();
  double dualReach = reach;
  std::vector<double> dualMove(flat_.size());
  for (std::size_t w = 0; w < flat_.size(); ++w) {
    if (wayMove[w] < 0) reach = std::min(reach, flat_[w]->flow / -wayMove[w]);
    dualMove[w] = mu / flat_[w]->flow - dual_[w] - sigma_[w] * wayMove[w];
    if (dualMove[w] < 0) dualReach = std::min(dualReach, dual_[w] / -dualMove[w]);
  }
  for (std::size_t l = 0; l < links.size(); ++l) {
    if (linkMove[l] > 0 && std::isfinite(links[l].capacity)) {
      reach = std::min(reach, (links[l].capacity - flow[l]) / linkMove[l]);
    }
  }
  const double alpha = std::min(1.0, kToBound * reach);
  const double beta = std::min(1.0, kToBound * dualReach);
  for (std::size_t w = 0; w < flat_.size(); ++w) {
    flat_[w]->flow += alpha * wayMove[w];
    dual_[w] += beta * dualMove[w];
  }
  for (std::size_t l = 0; l < links.size(); ++l) flow[l] += alpha * linkMove[l];
  return std::min(alpha, beta);
}

// The free variables' move as every way's move (the basic way takes the opposite of its goal's
// free ways) and every link's.
void DelayBarrier::expand(const std::vector<double>& v, std::vector<double>& wayMove,
                          std::vector<double>& linkMove) const {
  wayMove.assign(flat_.size(), 0.0);
  for (std::size_t k = 0; k < vars_.size(); ++k) {
    wayMove[vars_[k].way] = v[k];
    wayMove[vars_[k].basic] -= v[k];
  }
  std::fill(linkMove.begin(), linkMove.end(), 0.0);
  for (std::size_t w = 0; w < flat_.size(); ++w) {
    if (wayMove[w] == 0) continue;
    for (std::uint32_t link : flat_[w]->links) linkMove[link] += wayMove[w];
  }
}

// The Newton matrix times v: D's Hessian through the links, plus z / x on every way.
void DelayBarrier::multiply(const std::vector<double>& v, std::vector<double>& out) {
  std::vector<double>& perWay = wayScratch_;
  expand(v, perWay, linkScratch_);
  for (std::size_t l = 0; l < linkScratch_.size(); ++l) linkScratch_[l] *= curvature_[l];
  for (std::size_t w = 0; w < flat_.size(); ++w) {
    double s = 0;
    for (std::uint32_t link : flat_[w]->links) s += linkScratch_[link];
    perWay[w] = s + sigma_[w] * perWay[w];
  }
  out.resize(vars_.size());
  for (std::size_t k = 0; k < vars_.size(); ++k) {
    out[k] = perWay[vars_[k].way] - perWay[vars_[k].basic];
  }
}

void DelayBarrier::solve(const std::vector<double>& rhs, std::vector<double>& v) {
  const std::size_t n = rhs.size();
  v.assign(n, 0.0);
  std::vector<double> r = rhs, z, p, q;
  precondition(r, z);
  p = z;
  double rz = dot(r, z);
  const double target = kSolveShare * kSolveShare * rz;
  for (int step = 0; step < kMaxConjugateSteps; ++step) {
    multiply(p, q);
    const double pq = dot(p, q);
    if (!(pq > 0)) return;
    const double a = rz / pq;
    for (std::size_t k = 0; k < n; ++k) {
      v[k] += a * p[k];
      r[k] -= a * q[k];
    }
    precondition(r, z);
    const double rzNext = dot(r, z);
    if (rzNext <= target) return;
    const double b = rzNext / rz;
    rz = rzNext;
    for (std::size_t k = 0; k < n; ++k) p[k] = z[k] + b * p[k];
  }
}

// The stiff links: the largest curvatures among the links the ways load, and each variable's
// entries on them.
void DelayBarrier::chooseStiff(const std::vector<double>& flow) {
  std::vector<std::uint32_t> loaded;
  double largest = 0;
  for (std::uint32_t l = 0; l < flow.size(); ++l) {
    stiffIndex_[l] = -1;
    if (flow[l] > 0 && curvature_[l] > 0) {
      loaded.push_back(l);
      largest = std::max(largest, curvature_[l]);
    }
  }
  std::sort(loaded.begin(), loaded.end(), [&](std::uint32_t a, std::uint32_t b) {
    return curvature_[a] > curvature_[b] || (curvature_[a] == curvature_[b] && a < b);
  });
  stiff_.clear();
  for (std::uint32_t l : loaded) {
    if (stiff_.size() == kMaxStiff || curvature_[l] < kStiffRange * largest) break;
    stiffIndex_[l] = static_cast<std::int32_t>(stiff_.size());
    stiff_.push_back(l);
  }
  columns_.assign(vars_.size(), {});
  for (std::size_t k = 0; k < vars_.size(); ++k) {
    for (std::uint32_t link : flat_[vars_[k].basic]->links) {
      if (stiffIndex_[link] >= 0) slot_[link] = -2;  // on the basic way
    }
    for (std::uint32_t link : flat_[vars_[k].way]->links) {
      if (stiffIndex_[link] < 0) continue;
      if (slot_[link] == -2) slot_[link] = -3;  // on both: its flow does not change
      else columns_[k].push_back({static_cast<std::uint32_t>(stiffIndex_[link]), 1.0});
    }
    for (std::uint32_t link : flat_[vars_[k].basic]->links) {
      if (stiffIndex_[link] < 0) continue;
      if (slot_[link] == -2) {
        columns_[k].push_back({static_cast<std::uint32_t>(stiffIndex_[link]), -1.0});
      }
      slot_[link] = -1;
    }
  }
}

// Per goal its free ways with a flow of at least kTrace of its basic way's first: the others,
// on their way out, are taken by their own curvature alone in the preconditioner.
void DelayBarrier::separateTraces() {
  denseEnd_.resize(goalFirst_.size() - 1);
  for (std::size_t g = 0; g + 1 < goalFirst_.size(); ++g) {
    const auto end = std::stable_partition(
        vars_.begin() + goalFirst_[g], vars_.begin() + goalFirst_[g + 1], [&](const Variable& v) {
          return flat_[v.way]->flow >= kTrace * flat_[v.basic]->flow;
        });
    denseEnd_[g] = static_cast<std::uint32_t>(end - vars_.begin());
  }
}

// The ways past their goal's block: their own z / x, the basic way's and their links' curvature
// off the stiff ones.
void DelayBarrier::buildTraceDiagonal() {
  traceDiagonal_.assign(vars_.size(), 0.0);
  for (std::size_t g = 0; g + 1 < goalFirst_.size(); ++g) {
    const double basic = sigma_[vars_[goalFirst_[g]].basic];
    for (auto k = denseEnd_[g]; k < goalFirst_[g + 1]; ++k) {
      double d = sigma_[vars_[k].way] + basic;
      for (std::uint32_t link : flat_[vars_[k].way]->links) {
        if (stiffIndex_[link] < 0) d += curvature_[link];
      }
      traceDiagonal_[k] = d;
    }
  }
}

// Per goal the dense block of its free ways: their own z / x, the basic way's z / x times 1 1',
// and every link off the stiff ones that one of the goal's ways crosses; each factorised.
void DelayBarrier::buildBlocks() {
  const std::size_t goals = goalFirst_.size() - 1;
  blockStart_.assign(goals + 1, 0);
  for (std::size_t g = 0; g < goals; ++g) {
    const std::size_t m = denseEnd_[g] - goalFirst_[g];
    blockStart_[g + 1] = blockStart_[g] + m * m;
  }
  blocks_.assign(blockStart_[goals], 0.0);
  buildTraceDiagonal();
  std::vector<std::uint32_t> local;
  std::vector<double> entries;  // per local link its entry of each free way's column
  for (std::size_t g = 0; g < goals; ++g) {
    const std::uint32_t first = goalFirst_[g];
    const std::size_t m = denseEnd_[g] - first;
    if (m == 0) continue;
    local.clear();
    entries.clear();
    auto slotOf = [&](std::uint32_t link) {
      if (slot_[link] < 0) {
        slot_[link] = static_cast<std::int32_t>(local.size());
        local.push_back(link);
        entries.resize(entries.size() + m, 0.0);
      }
      return static_cast<std::size_t>(slot_[link]) * m;
    };
    for (std::uint32_t link : flat_[vars_[first].basic]->links) {
      if (stiffIndex_[link] >= 0) continue;
      const std::size_t at = slotOf(link);
      for (std::size_t i = 0; i < m; ++i) entries[at + i] -= 1.0;
    }
    for (std::size_t i = 0; i < m; ++i) {
      for (std::uint32_t link : flat_[vars_[first + i].way]->links) {
        if (stiffIndex_[link] < 0) entries[slotOf(link) + i] += 1.0;
      }
    }
    double* block = blocks_.data() + blockStart_[g];
    const double basic = sigma_[vars_[first].basic];
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t j = 0; j < m; ++j) block[i * m + j] = basic;
      block[i * m + i] += sigma_[vars_[first + i].way];
    }
    for (std::size_t sl = 0; sl < local.size(); ++sl) {
      const double w = curvature_[local[sl]];
      const double* u = entries.data() + sl * m;
      for (std::size_t i = 0; i < m; ++i) {
        if (u[i] == 0) continue;
        for (std::size_t j = 0; j < m; ++j) block[i * m + j] += w * u[i] * u[j];
      }
      slot_[local[sl]] = -1;
    }
    choleskyInPlace(block, m);
  }
}

// B^-1 U goal by goal (a goal's rows of it are non-zero only on the stiff links its ways
// touch), and the factor of W_S^-1 + U' B^-1 U.
void DelayBarrier::buildWoodbury() {
  const std::size_t goals = goalFirst_.size() - 1;
  const std::size_t s = stiff_.size();
  touchedStart_.assign(goals + 1, 0);
  touched_.clear();
  solvedStart_.assign(goals + 1, 0);
  solvedColumns_.clear();
  std::vector<double> u;
  for (std::size_t g = 0; g < goals; ++g) {
    const std::uint32_t first = goalFirst_[g];
    const std::size_t m = goalFirst_[g + 1] - first;
    const std::size_t at = touched_.size();
    for (auto k = first; k < goalFirst_[g + 1]; ++k) {
      for (const auto& entry : columns_[k]) {
        if (slot_[stiff_[entry.first]] < 0) {
          slot_[stiff_[entry.first]] = static_cast<std::int32_t>(touched_.size() - at);
          touched_.push_back(entry.first);
        }
      }
    }
    const std::size_t t = touched_.size() - at;
    touchedStart_[g + 1] = touched_.size();
    const std::size_t solvedAt = solvedColumns_.size();
    solvedColumns_.resize(solvedAt + m * t, 0.0);
    u.assign(m * t, 0.0);  // column-major: touched link c's column at c * m
    for (std::size_t i = 0; i < m; ++i) {
      for (const auto& [index, sign] : columns_[first + i]) {
        u[static_cast<std::size_t>(slot_[stiff_[index]]) * m + i] = sign;
      }
    }
    for (std::size_t c = 0; c < t; ++c) {
      solveBlock(g, u.data() + c * m);
      for (std::size_t i = 0; i < m; ++i) solvedColumns_[solvedAt + i * t + c] = u[c * m + i];
    }
    solvedStart_[g + 1] = solvedColumns_.size();
    for (std::size_t c = at; c < touched_.size(); ++c) slot_[stiff_[touched_[c]]] = -1;
  }
  factor_.assign(s * s, 0.0);
  for (std::size_t j = 0; j < s; ++j) factor_[j * s + j] = 1.0 / curvature_[stiff_[j]];
  for (std::size_t g = 0; g < goals; ++g) {
    const std::size_t t = touchedStart_[g + 1] - touchedStart_[g];
    const std::uint32_t* links = touched_.data() + touchedStart_[g];
    for (auto k = goalFirst_[g]; k < goalFirst_[g + 1]; ++k) {
      const double* row = solvedColumns_.data() + solvedStart_[g] + (k - goalFirst_[g]) * t;
      for (const auto& [index, sign] : columns_[k]) {
        for (std::size_t c = 0; c < t; ++c) factor_[index * s + links[c]] += sign * row[c];
      }
    }
  }
  choleskyInPlace(factor_.data(), s);
}

// x <- B_g^-1 x over goal g's free ways.
void DelayBarrier::solveBlock(std::size_t g, double* x) const {
  const std::size_t dense = denseEnd_[g] - goalFirst_[g];
  solveCholesky(blocks_.data() + blockStart_[g], dense, x);
  for (std::size_t i = dense; i < goalFirst_[g + 1] - goalFirst_[g]; ++i) {
    x[i] /= traceDiagonal_[goalFirst_[g] + i];
  }
}

void DelayBarrier::applyBlocks(const std::vector<double>& r, std::vector<double>& z) const {
  z = r;
  for (std::size_t g = 0; g + 1 < goalFirst_.size(); ++g) {
    solveBlock(g, z.data() + goalFirst_[g]);
  }
}

// z = M^-1 r, M = B + U W_S U': B^-1 r - B^-1 U (W_S^-1 + U' B^-1 U)^-1 U' B^-1 r.
void DelayBarrier::precondition(const std::vector<double>& r, std::vector<double>& z) const {
  applyBlocks(r, z);
  const std::size_t s = stiff_.size();
  if (s == 0) return;
  std::vector<double> t(s, 0.0);
  for (std::size_t k = 0; k < vars_.size(); ++k) {
    for (const auto& [index, sign] : columns_[k]) t[index] += sign * z[k];
  }
  solveCholesky(factor_.data(), s, t.data());
  for (std::size_t g = 0; g + 1 < goalFirst_.size(); ++g) {
    const std::size_t width = touchedStart_[g + 1] - touchedStart_[g];
    const std::uint32_t* links = touched_.data() + touchedStart_[g];
    for (auto k = goalFirst_[g]; k < goalFirst_[g + 1]; ++k) {
      const double* row = solvedColumns_.data() + solvedStart_[g] + (k - goalFirst_[g]) * width;
      double e = 0;
      for (std::size_t c = 0; c < width; ++c) e += row[c] * t[links[c]];
      z[k] -= e;
    }
  }
}
