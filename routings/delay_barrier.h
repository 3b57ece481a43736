#pragma once
// Least total M/M/1 delay over a fixed set of ways, all goals at once, by a primal-dual interior
// point method: the flow deviation's complement where links near capacity are shared by several
// goals.
//
// There D's second derivatives are orders of magnitude above those of the links behind them: a
// goal alone can move flow only as far as those stiff links allow, and the next goal's move
// undoes it, so the goal-by-goal steps stall. A Newton step for all goals' ways together sees the
// stiff links' coupling whole; the ways' bounds x >= 0 are kept by the duals z of the interior
// point method (x z = mu, mu driven to 0), not by an active set.
//
// Each goal's way of most flow carries the rest of its demand, so the other ways' flows are free
// variables. Their Newton system (D's Hessian plus z / x on every way) is solved by conjugate
// gradients, preconditioned by its exact part on the stiff links (the Woodbury identity over
// them) and, elsewhere, by each goal's own ways as one dense block.

#include <cmath>
#include <cstdint>
#include <vector>

#include "routings/network.h"

// The first and second derivatives of a link's f / (C - f): its length and its curvature.
inline double delayLength(double capacity, double flow) {
  if (!std::isfinite(capacity)) return 0;
  const double room = capacity - flow;
  return capacity / (room * room);
}

inline double delayCurvature(double capacity, double flow) {
  if (!std::isfinite(capacity)) return 0;
  const double room = capacity - flow;
  return 2 * capacity / (room * room * room);
}

class DelayBarrier {
 public:
  explicit DelayBarrier(const Network& network);

  // Moves `ways` (per goal, each goal's flows summing to its demand) and `flow` (the links' flows
  // they make, strictly below capacity) to the least D over these ways, within a relative 1e-11
  // of D or at most `maxSteps` steps; ways keep a flow above 0. Returns the steps taken.
  std::uint32_t settle(std::vector<std::vector<PathFlow>>& ways, std::vector<double>& flow,
                       std::uint32_t maxSteps);

 private:
  struct Variable {
    std::uint32_t way;    // the free way, in the flat list
    std::uint32_t basic;  // its goal's way of most flow, in the flat list
  };
  struct Step {
    double decrement = 0;  // -g'dx, the model's decrease
    double length = 0;     // the share of the Newton step taken, primal and dual alike at most
  };
  void flatten(std::vector<std::vector<PathFlow>>& ways);
  Step step(std::vector<double>& flow, double mu);
  void wayLengths(const std::vector<double>& flow, double mu, std::vector<double>& out);
  void gradient(const std::vector<double>& flow, double mu, std::vector<double>& out);
  double takeStep(const std::vector<double>& v, std::vector<double>& flow, double mu);
  double totalDelay(const std::vector<double>& flow) const;

  // The Newton system and its preconditioner.
  void expand(const std::vector<double>& v, std::vector<double>& wayMove,
              std::vector<double>& linkMove) const;
  void multiply(const std::vector<double>& v, std::vector<double>& out);
  void solve(const std::vector<double>& rhs, std::vector<double>& v);
  void chooseStiff(const std::vector<double>& flow);
  void separateTraces();
  void buildBlocks();
  void buildTraceDiagonal();
  void solveBlock(std::size_t g, double* x) const;
  void buildWoodbury();
  void applyBlocks(const std::vector<double>& r, std::vector<double>& z) const;
  void precondition(const std::vector<double>& r, std::vector<double>& z) const;

  const Network& network_;
  // The ways with flow, flat: their links and flows, and the duals of their bounds.
  std::vector<PathFlow*> flat_;
  std::vector<double> dual_;
  std::vector<double> sigma_;  // dual over flow
  std::vector<Variable> vars_;
  std::vector<std::uint32_t> goalFirst_;  // per goal with free ways its first variable, and the end
  std::vector<double> curvature_;         // per link, at the step's start
  // Per goal the Cholesky factor of its block over the ways of real flow (row-major, L below
  // the diagonal and L' above), at blockStart_.
  std::vector<std::size_t> blockStart_;
  std::vector<double> blocks_;
  std::vector<std::uint32_t> denseEnd_;  // per goal the end of its free ways in its block
  std::vector<double> traceDiagonal_;    // per variable past its goal's block: its curvature
  // The stiff links, each link's index among them (-1: none), per variable its column entries
  // (stiff index, +1 or -1: on the free way or on the basic way only), B^-1 U (variables x stiff,
  // row-major) and the Cholesky factor of W_S^-1 + U' B^-1 U.
  std::vector<std::uint32_t> stiff_;
  std::vector<std::int32_t> stiffIndex_;
  std::vector<std::vector<std::pair<std::uint32_t, double>>> columns_;
  std::vector<std::size_t> touchedStart_;  // per goal, into touched_: the stiff links it touches
  std::vector<std::uint32_t> touched_;
  std::vector<std::size_t> solvedStart_;  // per goal, into solvedColumns_ (its free ways x touched)
  std::vector<double> solvedColumns_;
  std::vector<double> factor_;
  std::vector<double> wayScratch_, linkScratch_;
  std::vector<std::int32_t> slot_;
};
