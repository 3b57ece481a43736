// The maximum concurrent flow: the largest lambda such that lambda times every goal's demand can
// be carried at once within the capacities.
//
// Way program (the routing), in the equivalent form of the least largest utilisation u that
// carries every demand whole (lambda = 1 / u), one column per (goal, way):
//   minimise u
//   goal g:  sum of g's way flows = d_g                            (dual pi_g)
//   link e:  sum of the flows of the ways over e - C_e u <= 0     (dual -w_e, w_e >= 0)
// A way not yet in the program lowers u when its links' w add up to less than its goal's pi
// (its reduced cost is negative), so each round adds, for every goal, the shortest way under the
// lengths w through each out-link of its source that is short enough; none left means the
// program is optimal over all ways. It starts from each goal's fewest-hop way. With the demands
// fixed, every goal's row has a price in every round; the form that maximises lambda prices only
// the few goals that bind it, and on networks with room for many times the demands took hundreds
// of rounds (29 s at 100 nodes, density 0.5, against 5 s now). A goal whose source or target cut
// binds u needs a way over every link of the cut, which one way per round would add one by one.
// Priced by the duals alone, the ways would spread over the network a round at a time: only the
// most loaded links have a price, so each round's ways dodge just those (at 100 nodes, density
// 0.5, some 90 rounds before u came near its optimum). The program therefore starts, beside each
// goal's fewest-hop way, with its shortest ways under the lengths 1 / C through the out-links
// of its source that give the kSeedWays shortest, spread over the network from the first solve.
// Each simplex step prices every column, so once the program holds many ways those that the
// last solution left out at a positive reduced cost leave it (kKeptWaysPerGoal).
// Even so most links a way could dodge the priced ones by are filled up to C u as well (the
// program is highly degenerate: some 2,500 tight link rows, a few dozen priced), so each
// round first searches under the duals plus a length that grows steeply with a link's load over
// C u (kLoadShare), and only where none of those ways is shorter than its goal's dual under the
// duals alone.
//
// Any w >= 0 bounds u from below by sum of d_g dist_w(g) / sum of w_e C_e (the dual program),
// so the rounds also stop once the duals' bound shows u within kLambdaGap of its least value.
// The program also charges each way a small uniform length per hop (kUniformShare).
//
// Before any program, the goals are filled into the largest load of a cut of one node or two
// (the dual bound of w = 1 on the links out of or into the set, cut_filling.h): on the networks
// of a sweep such a cut mostly binds u, and where the filling fits every goal, u is within the
// filling's share above the cut of its least, certified without a solve (at 100 nodes, density
// 0.5: some 30 ms against about 1.1 s of the program, lambda the same to 1e-15). Where no such
// filling fits, the bound is raised to the cut out of a set of nodes and into another that a
// local search from the most loaded small cuts finds, and the goals are filled at that; at 100
// nodes, density 0.5, seed 5 its bound is u itself, and the filling 0.2 % above it takes some
// 50 ms against 0.5 s of the program.

#include <glpk.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <string>
#include <limits>
#include <iterator>
#include <set>
#include <utility>

#include "routings/cut_filling.h"
#include "routings/routing_algorithms.h"

namespace {

constexpr std::uint32_t kRounds = 5000;  // a bound on the pricing rounds
// A way enters when its length under the duals is below its goal's dual by more than this share
// of it: the simplex's own tolerances make smaller differences noise.
constexpr double kPricingTolerance = 1e-9;
// Every link of finite capacity has, beside its dual, a uniform length worth this share of the
// duals' total weight (sum of w C, which is 1 at the optimum): the program minimises u plus
// the ways' uniform lengths times their flows, and the pricing searches under w plus it. Most
// links have dual 0 and the program is highly degenerate (at 100 nodes, density 0.5: some 2,500
// tight rows, 46 nonzero duals); the uniform length picks, of the many ways and
// vertices equal under u alone, those of fewest hops (there 3 to 4 rounds instead of 10, 1.5 to
// 2.0 s instead of 3.4 to 4.7 s). The duals' bound holds for any lengths >= 0, so lambda stays
// certified; with no way entering, the bound lies within about this share below u.
constexpr double kUniformShare = 1e-3;
// A round first prices under the duals plus, per link, this many uniform lengths times its load
// over C u to the power kLoadPower, and only where no way enters so under the duals alone: most
// links that a way could dodge the priced ones by are loaded up to C u too (the program is
// highly degenerate), and a way over them lowers u only after further rounds. The extra length
// steers the ways onto links with room (at 100 nodes where no cut of one or two nodes binds:
// density 0.5, 25 rounds instead of 17 to 19, each cheaper, 0.5 to 0.6 s instead of 0.9 to
// 1.1 s; density 0.3, 0.7 to 0.8 s instead of 1.0 to 1.1 s).
// Both lengths bound u from below, and a way enters only when it is shorter than its goal's dual.
constexpr double kLoadShare = 10;
constexpr double kLoadPower = 8;
// The first ways of a goal go through the out-links of its source that give its kSeedWays
// shortest ways under 1 / C, not through all of them: at 100 nodes, density 0.5 (some 50 out-
// links) the first program then has about 1,600 rows and 1,000 columns instead of 4,100 and
// 5,100, and its solve takes a quarter of the time; the rounds add what the duals ask for.
constexpr std::size_t kSeedWays = 10;
// Once the program holds more than this many ways per goal, the ways the last solution left
// non-basic at a clearly positive reduced cost leave it before the next solve: a simplex step
// costs about in proportion to the columns (at 100 nodes, density 0.5, 0.17 ms with 5,000 of
// them, 0.45 ms with 10,000). A way that left enters again when the duals price it in. Small
// programs keep every way: there the extra rounds cost more than the columns.
constexpr std::size_t kKeptWaysPerGoal = 20;
// The fillings tried, as shares above the cuts' bound: at the bound itself, which gives lambda
// exactly where it fits, then a little above, where a greedy order finds room more easily, and
// where the goals fit even there (lambda above 1: every goal is routed whole whatever lambda
// is), once more a little further above, which spares some dense networks a program of seconds
// for a lambda within its promise (bench/README.md).
constexpr double kCutSlacks[] = {0.0, 2e-3};
constexpr double kWholeGoalsSlack = 5e-3;

// GLPK reports a broken invariant of its own (seen: "q != 0" in the primal simplex's column
// choice) by calling abort(). Its error hook replaces that by a jump back into solve(), after
// which the thread's GLPK environment, with every program in it, is freed and starts afresh: a
// case cannot end a sweep. GLPK keeps its environment per thread, and so does this recovery.
thread_local std::jmp_buf* recovery = nullptr;
thread_local std::uint64_t environment = 0;  // counts the environments freed by an error
thread_local std::uint64_t silencedEnvironment = ~std::uint64_t{0};
thread_local std::string solverText;  // what GLPK said during the last solve

int keepText(void*, const char* text) {
  if (solverText.size() < 200) solverText += text;
  return 1;  // nothing reaches the console
}

[[noreturn]] void leaveSolver(void*) { std::longjmp(*recovery, 1); }

// GLPK does not free a thread's environment when the thread ends: a sweep's worker would leave
// its environment behind.
struct EnvironmentOwner {
  ~EnvironmentOwner() { glp_free_env(); }
};

void silenceSolver() {
  thread_local EnvironmentOwner owner;
  (void)owner;
  if (silencedEnvironment == environment) return;
  glp_term_out(GLP_OFF);
  glp_term_hook(keepText, nullptr);
  silencedEnvironment = environment;
}

struct Program {
  Program() : lp((silenceSolver(), glp_create_prob())), environment(::environment) {}
  ~Program() {
    if (environment == ::environment) glp_delete_prob(lp);  // else freed with its environment
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  glp_prob* lp;
  std::uint64_t environment;
};

// What solve() returns when GLPK failed and its environment was freed, `lp` with it.
constexpr int kSolverFailed = -1;

// Solves `lp` from its current basis; returns GLPK's status of the solution (GLP_OPT,
// GLP_UNBND, ...), 0 when the solver found none, or kSolverFailed. Nothing but GLPK's own
// frames lies between setjmp and the jump.
int solve(glp_prob* lp) {
  std::jmp_buf here;
  solverText.clear();
  if (setjmp(here) != 0) {
    recovery = nullptr;
    glp_free_env();
    ++environment;
    return kSolverFailed;
  }
  recovery = &here;
  glp_error_hook(leaveSolver, nullptr);
  glp_smcp parameters;
  glp_init_smcp(&parameters);
  parameters.msg_lev = GLP_MSG_OFF;
  int status = 0;
  if (glp_simplex(lp, &parameters) == 0) {
    status = glp_get_status(lp);
  } else {
    // A singular basis from the last round: start again from a fresh one.
    glp_adv_basis(lp, 0);
    if (glp_simplex(lp, &parameters) == 0) status = glp_get_status(lp);
  }
  glp_error_hook(nullptr, nullptr);
  recovery = nullptr;
  return status;
}

// The first line of what GLPK said when it failed.
std::string solverFailure() { return solverText.substr(0, solverText.find('\n')); }

// Goals the program holds: a demand above 0 between two different nodes.
std::vector<std::uint32_t> programGoals(const Goal* goals, const std::vector<double>& demands) {
  std::vector<std::uint32_t> held;
  for (std::uint32_t g = 0; g < demands.size(); ++g) {
    if (demands[g] > 0 && goals[g].source != goals[g].target) held.push_back(g);
  }
  return held;
}

// The uniform length of every link of finite capacity (kUniformShare).
double uniformLength(const Network& network) {
  double capacity = 0;
  for (const Link& link : network.links()) {
    if (std::isfinite(link.capacity)) capacity += link.capacity;
  }
  return capacity > 0 ? kUniformShare / capacity : 0.0;
}

// The way program as it grows: row r (1...) fixes held goal r's way flows at its demand, column 1
// is u, and columns 2... are the (goal row, way) pairs priced in so far.
class WayProgram {
 public:
  WayProgram(const Network& network, const std::vector<double>& demands,
             const std::vector<std::uint32_t>& held)
      : links_(network.links()), linkRow_(links_.size(), 0), uniform_(uniformLength(network)) {
    glp_prob* lp = program_.lp;
    glp_set_obj_dir(lp, GLP_MIN);
    const int goalRows = static_cast<int>(held.size());
    glp_add_rows(lp, goalRows);
    for (int r = 1; r <= goalRows; ++r) {
      const double demand = demands[held[static_cast<std::size_t>(r - 1)]];
      glp_set_row_bnds(lp, r, GLP_FX, demand, demand);
    }
    glp_add_cols(lp, 1);  // u
    glp_set_col_bnds(lp, 1, GLP_LO, 0.0, 0.0);
    glp_set_obj_coef(lp, 1, 1.0);
  }

  glp_prob* lp() const { return program_.lp; }
  const std::vector<std::pair<int, LinkPath>>& columns() const { return columns_; }

  // Adds the column of `path` for the goal of `goalRow`; false when the program holds it already,
  // so that a round which only finds known ways ends the pricing.
  bool addColumn(int goalRow, const LinkPath& path) {
    if (!known_.insert({goalRow, path}).second) return false;
    glp_prob* lp = program_.lp;
    const int column = glp_add_cols(lp, 1);
    glp_set_col_bnds(lp, column, GLP_LO, 0.0, 0.0);
    double cost = 0;  // the way's uniform length
    for (std::uint32_t link : path) {
      if (std::isfinite(links_[link].capacity)) cost += uniform_;
    }
    glp_set_obj_coef(lp, column, cost);
    index_.assign(1, 0);
    value_.assign(1, 0.0);
    index_.push_back(goalRow);
    value_.push_back(1.0);
    for (std::uint32_t link : path) {
      index_.push_back(rowOf(link));
      value_.push_back(1.0);
    }
    glp_set_mat_col(lp, column, static_cast<int>(path.size()) + 1, index_.data(), value_.data());
    columns_.push_back({goalRow, path});
    return true;
  }

  // Removes, of the first `solved` ways (those of the last solution), the non-basic ones whose
  // reduced cost times their goal's demand exceeds kPricingTolerance of u: from this basis
  // they could only raise u, and the basis stays valid without them. Ways nearer to 0 stay (on a
  // degenerate program they are as good as the basic ones). A way that left may enter again.
  void dropIdle(std::size_t solved) {
    glp_prob* lp = program_.lp;
    const double least = kPricingTolerance * glp_get_col_prim(lp, 1);
    drop_.assign(1, 0);
    std::size_t kept = 0;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      const int column = static_cast<int>(c) + 2;
      const double demand = glp_get_row_ub(lp, columns_[c].first);
      if (c < solved && glp_get_col_stat(lp, column) == GLP_NL &&
          glp_get_col_dual(lp, column) * demand > least) {
        drop_.push_back(column);
        known_.erase(columns_[c]);
      } else {
        if (kept != c) columns_[kept] = std::move(columns_[c]);
        ++kept;
      }
    }
    columns_.resize(kept);
    if (drop_.size() > 1) glp_del_cols(lp, static_cast<int>(drop_.size()) - 1, drop_.data());
  }

  // Per link its load over C u at the last solution; 0 where it has no row or no limit.
  void readLoads(std::vector<double>& loads) const {
    const double utilisation = glp_get_col_prim(program_.lp, 1);
    for (std::size_t l = 0; l < links_.size(); ++l) {
      const bool loaded = linkRow_[l] != 0 && std::isfinite(links_[l].capacity) && utilisation > 0;
      loads[l] = loaded ? 1 + glp_get_row_prim(program_.lp, linkRow_[l]) /
                                  (links_[l].capacity * utilisation)
                        : 0.0;
    }
  }

  // The lengths w of the links: the negated duals of their rows, 0 on a link no way uses yet.
  void readPrices(std::vector<double>& prices) const {
    for (std::size_t l = 0; l < links_.size(); ++l) {
      prices[l] =
          linkRow_[l] == 0 ? 0.0 : std::max(0.0, -glp_get_row_dual(program_.lp, linkRow_[l]));
    }
  }

 private:
  // A link gets its row when a way first uses it: the others cannot bind, and every row makes
  // each simplex step dearer (on dense networks most links are never used).
  int rowOf(std::uint32_t link) {
    if (linkRow_[link] == 0) {
      glp_prob* lp = program_.lp;
      const int row = glp_add_rows(lp, 1);
      linkRow_[link] = row;
      if (std::isfinite(links_[link].capacity)) {
        glp_set_row_bnds(lp, row, GLP_UP, 0.0, 0.0);
        const int column[] = {0, 1};
        const double capacity[] = {0.0, -links_[link].capacity};
        glp_set_mat_row(lp, row, 1, column, capacity);
      } else {
        glp_set_row_bnds(lp, row, GLP_FR, 0.0, 0.0);  // no limit
      }
    }
    return linkRow_[link];
  }

  Program program_;
  const std::vector<Link>& links_;
  std::vector<int> linkRow_;
  double uniform_;
  std::vector<int> index_{0};
  std::vector<double> value_{0.0};
  std::vector<std::pair<int, LinkPath>> columns_;
  std::set<std::pair<int, LinkPath>> known_;
  std::vector<int> drop_{0};
};

// What one pricing round found: whether a way entered, and the dual program's bound on u as
// its two sums (u* >= bound / weighted).
struct Priced {
  bool added = false;
  double bound = 0;     // sum of d_g dist_w(g)
  double weighted = 0;  // sum of w_e C_e over the links of finite capacity
};

// The pricing of the way program: every round reads the links' prices off the last solution and
// prices in, per goal, the short ways through the out-links of its source.
class WayPricing {
 public:
  WayPricing(const Network& network, const Goal* goals, const std::vector<double>& demands,
             const std::vector<std::uint32_t>& held)
      : network_(network), goals_(goals), demands_(demands), held_(held),
        order_(targetOrder(goals, held)), search_(network), prices_(network.links().size(), 0.0) {
    uniform_ = uniformLength(network);
  }

  // The first ways: per goal, the shortest way under the lengths 1 / C (0 where C is infinite)
  // through each out-link of its source that gives one of the kSeedWays shortest and reaches
  // the target without passing the source again.
  void seed(WayProgram& program) {
    const auto& links = network_.links();
    for (std::size_t l = 0; l < links.size(); ++l) {
      prices_[l] = std::isfinite(links[l].capacity) ? 1 / links[l].capacity : 0.0;
    }
    std::int32_t treeTarget = -1;
    for (int r : order_) {
      const Goal& goal = goals_[held_[static_cast<std::size_t>(r - 1)]];
      if (goal.target != treeTarget) {
        search_.to(static_cast<std::uint32_t>(goal.target), prices_);
        treeTarget = goal.target;
      }
      priceGoal(program, r, goal, seedLimit(goal));
    }
  }

  // Prices under the duals plus the uniform length, and with `byLoad` the loads' (kLoadShare).
  Priced round(WayProgram& program, bool byLoad) {
    const auto& links = network_.links();
    program.readPrices(prices_);
    if (byLoad) program.readLoads(loads_);
    Priced priced;
    for (std::size_t l = 0; l < links.size(); ++l) {
      if (!std::isfinite(links[l].capacity)) continue;
      prices_[l] += uniform_;
      if (byLoad) {
        prices_[l] += kLoadShare * uniform_ * std::pow(std::max(0.0, loads_[l]), kLoadPower);
      }
      priced.weighted += prices_[l] * links[l].capacity;
    }
    std::int32_t treeTarget = -1;
    for (int r : order_) {
      const std::uint32_t g = held_[static_cast<std::size_t>(r - 1)];
      const Goal& goal = goals_[g];
      if (goal.target != treeTarget) {
        search_.to(static_cast<std::uint32_t>(goal.target), prices_);
        treeTarget = goal.target;
      }
      priced.bound += demands_[g] * search_.tree().distance[static_cast<std::uint32_t>(goal.source)];
      const double goalPrice = glp_get_row_dual(program.lp(), r);
      if (!(goalPrice > 0)) continue;
      priced.added = priceGoal(program, r, goal, goalPrice) || priced.added;
    }
    return priced;
  }

 private:
  // Goal rows target by target, so that one tree serves all goals of a target.
  static std::vector<int> targetOrder(const Goal* goals, const std::vector<std::uint32_t>& held) {
    std::vector<int> order(held.size());
    for (int r = 1; r <= static_cast<int>(held.size()); ++r) {
      order[static_cast<std::size_t>(r - 1)] = r;
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      return goals[held[static_cast<std::size_t>(a - 1)]].target <
             goals[held[static_cast<std::size_t>(b - 1)]].target;
    });
    return order;
  }

  // Ways through the out-links of the goal's source shorter than this are the kSeedWays
  // shortest of them (fewer on a tie at the limit); all where the source has no more.
  double seedLimit(const Goal& goal) {
    const auto& links = network_.links();
    const ShortestTree& tree = search_.tree();
    lengths_.clear();
    for (std::uint32_t first : network_.out(static_cast<std::uint32_t>(goal.source))) {
      lengths_.push_back(prices_[first] + tree.distance[links[first].to]);
    }
    if (lengths_.size() <= kSeedWays) return std::numeric_limits<double>::infinity();
    const auto limit = lengths_.begin() + static_cast<std::ptrdiff_t>(kSeedWays);
    std::nth_element(lengths_.begin(), limit, lengths_.end());
    return *limit;
  }

  // The shortest way through each out-link of the source that is shorter than the goal's price:
  // a goal whose source or target binds u needs a way over every link of that cut, one round
  // would otherwise add one. Returns whether a way entered.
  bool priceGoal(WayProgram& program, int goalRow, const Goal& goal, double goalPrice) {
    const auto& links = network_.links();
    const auto source = static_cast<std::uint32_t>(goal.source);
    const auto target = static_cast<std::uint32_t>(goal.target);
    const ShortestTree& tree = search_.tree();
    bool added = false;
    for (std::uint32_t first : network_.out(source)) {
      const std::uint32_t next = links[first].to;
      const double length = prices_[first] + tree.distance[next];
      if (!(length < goalPrice * (1 - kPricingTolerance))) continue;
      LinkPath path{first};
      bool loops = false;
      for (std::uint32_t node = next; node != target; node = links[path.back()].to) {
        if (node == source) {
          loops = true;
          break;
        }
        path.push_back(tree.viaLink[node]);
      }
      if (!loops) added = program.addColumn(goalRow, path) || added;
    }
    return added;
  }

  const Network& network_;
  const Goal* goals_;
  const std::vector<double>& demands_;
  const std::vector<std::uint32_t>& held_;
  std::vector<int> order_;
  ShortestPaths search_;
  std::vector<double> prices_;
  std::vector<double> lengths_;  // seedLimit's
  std::vector<double> loads_ = std::vector<double>(network_.links().size(), 0.0);
  double uniform_;  // the uniform length of a link of finite capacity
};

// Solves and prices until no way enters, the duals' bound shows u close enough or the rounds run
// out; sets the routing's rounds and gap. Returns the status of the last solution. `goalRows`:
// the goals the program holds a row for.
int solveByPricing(WayProgram& program, WayPricing& pricing, std::size_t goalRows,
                   Routing& routing) {
  glp_prob* lp = program.lp();
  double lowest = 0;  // the best lower bound on u found so far
  while (true) {
    ++routing.iterations;
    const int status = solve(lp);
    if (status != GLP_OPT || routing.iterations >= kRounds) return status;
    const std::size_t solved = program.columns().size();
    Priced priced = pricing.round(program, true);
    if (priced.weighted > 0) lowest = std::max(lowest, priced.bound / priced.weighted);
    if (!priced.added) priced = pricing.round(program, false);  // is any way left at all?
    const double utilisation = glp_get_col_prim(lp, 1);
    if (priced.weighted > 0) lowest = std::max(lowest, priced.bound / priced.weighted);
    if (!priced.added) {  // optimal over all ways, but for the uniform lengths' share
      routing.gap = std::max(0.0, 1 - lowest / utilisation);
      return status;
    }
    if (lowest >= (1 - kLambdaGap) * utilisation) {
      routing.gap = 1 - lowest / utilisation;
      return status;
    }
    if (solved > kKeptWaysPerGoal * goalRows) program.dropIdle(solved);
  }
}

// Lambda and the held goals' ways off the optimal program.
void readOptimum(const WayProgram& program, const std::vector<double>& demands,
                 const std::vector<std::uint32_t>& held, Routing& routing) {
  const double utilisation = glp_get_col_prim(program.lp(), 1);
  routing.lambda = utilisation > 0 ? 1 / utilisation : std::numeric_limits<double>::infinity();
  routing.share = std::min(1.0, routing.lambda);
  for (std::uint32_t g : held) routing.ways[g].clear();
  const auto& columns = program.columns();
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const double flow = glp_get_col_prim(program.lp(), static_cast<int>(c) + 2);
    const std::uint32_t g = held[static_cast<std::size_t>(columns[c].first - 1)];
    // Basic variables at a vertex may hold solver noise; a way of less than this share of its
    // goal carries nothing.
    if (flow > 1e-9 * demands[g]) routing.ways[g].push_back({columns[c].second, flow});
  }
}

// The goals filled into the cuts' bound on u (kCutSlacks): true with the routing's ways,
// lambda and gap set where a filling fits every goal.
bool routeByCuts(CutFilling& filling, const Network& network, Routing& routing) {
  const double bound = filling.bound();
  if (!(bound > 0)) return false;
  std::vector<std::vector<PathFlow>> ways;
  std::vector<double> slacks(std::begin(kCutSlacks), std::end(kCutSlacks));
  if (bound * (1 + kWholeGoalsSlack) < 1) slacks.push_back(kWholeGoalsSlack);
  for (double slack : slacks) {
    if (!filling.fill(bound * (1 + slack), ways)) continue;
    const auto& links = network.links();
    std::vector<double> load(links.size(), 0.0);
    for (const auto& goalWays : ways) {
      for (const PathFlow& way : goalWays) {
        for (std::uint32_t link : way.links) load[link] += way.flow;
      }
    }
    double utilisation = 0;
    for (std::size_t l = 0; l < links.size(); ++l) {
      if (std::isfinite(links[l].capacity)) {
        utilisation = std::max(utilisation, load[l] / links[l].capacity);
      }
    }
    const double gap = std::max(0.0, 1 - bound / utilisation);
    if (!(gap <= kLambdaGap)) continue;
    routing.gap = gap;
    routing.lambda = 1 / utilisation;
    routing.share = std::min(1.0, routing.lambda);
    routing.lambdaTolerance = kLambdaGap;
    for (std::uint32_t g = 0; g < ways.size(); ++g) {
      if (!ways[g].empty()) routing.ways[g] = std::move(ways[g]);
    }
    return true;
  }
  return false;
}

}  // namespace

Routing routeMaxConcurrentFlow(const Network& network, const Goal* goals,
                               std::uint32_t goalCount) {
  Routing routing = routeFewestHops(network, goals, goalCount);  // the first ways
  const std::vector<double> demands = goalDemands(goals, goalCount);
  const std::vector<std::uint32_t> held = programGoals(goals, demands);
  if (held.empty()) {  // nothing limits lambda
    routing.lambda = std::numeric_limits<double>::infinity();
    return routing;
  }
  CutFilling filling(network, goals, demands);
  if (routeByCuts(filling, network, routing)) return routing;
  if (filling.tighten() && routeByCuts(filling, network, routing)) return routing;

  WayProgram program(network, demands, held);
  for (std::size_t r = 0; r < held.size(); ++r) {
    const auto& first = routing.ways[held[r]];
    if (first.empty()) {  // its target cannot be reached: no lambda above 0 fits
      routing.lambda = 0;
      routing.share = 0;
      routing.note = "a goal's target cannot be reached";
      return routing;
    }
    program.addColumn(static_cast<int>(r) + 1, first.front().links);
  }

  WayPricing pricing(network, goals, demands, held);
  pricing.seed(program);
  const int status = solveByPricing(program, pricing, held.size(), routing);
  if (status == kSolverFailed) {
    const std::string failure = solverFailure();
    Routing approximate =
        approximateMaxConcurrentFlow(network, goals, goalCount, kApproximateGap);
    approximate.iterations += routing.iterations;
    approximate.note = "the linear program failed (" + failure + "); " + approximate.note;
    return approximate;
  }
  routing.lambdaTolerance = kLambdaGap;
  if (status != GLP_OPT) {
    routing.lambda = std::numeric_limits<double>::quiet_NaN();
    routing.share = 0;
    routing.ways.assign(goalCount, {});
    routing.note = "the linear program found no optimum";
    return routing;
  }
  if (routing.iterations >= kRounds) routing.note = "pricing stopped at its round limit";
  readOptimum(program, demands, held, routing);
  return routing;
}

double maxConcurrentFlowByLinks(const Network& network, const Goal* goals,
                                std::uint32_t goalCount) {
  const std::vector<double> demands = goalDemands(goals, goalCount);
  const std::vector<std::uint32_t> held = programGoals(goals, demands);
  if (held.empty()) return std::numeric_limits<double>::infinity();
  const auto& links = network.links();
  const int n = static_cast<int>(network.nodeCount());
  const int e = static_cast<int>(links.size());
  const int k = static_cast<int>(held.size());
  Program program;
  glp_prob* lp = program.lp;
  glp_set_obj_dir(lp, GLP_MAX);
  // Rows: conservation of goal q at node v (q * n + v + 1), then capacity of each link.
  glp_add_rows(lp, k * n + e);
  for (int r = 1; r <= k * n; ++r) glp_set_row_bnds(lp, r, GLP_FX, 0.0, 0.0);
  for (int l = 0; l < e; ++l) {
    if (std::isfinite(links[static_cast<std::size_t>(l)].capacity)) {
      glp_set_row_bnds(lp, k * n + l + 1, GLP_UP, 0.0, links[static_cast<std::size_t>(l)].capacity);
    } else {
      glp_set_row_bnds(lp, k * n + l + 1, GLP_FR, 0.0, 0.0);
    }
  }
  glp_add_cols(lp, 1 + k * e);
  // lambda: out of the source minus into it is d lambda, at the target -d lambda.
  std::vector<int> index{0};
  std::vector<double> value{0.0};
  for (int q = 0; q < k; ++q) {
    const Goal& goal = goals[held[static_cast<std::size_t>(q)]];
    const double d = demands[held[static_cast<std::size_t>(q)]];
    index.push_back(q * n + goal.source + 1);
    value.push_back(-d);
    index.push_back(q * n + goal.target + 1);
    value.push_back(d);
  }
  glp_set_col_bnds(lp, 1, GLP_LO, 0.0, 0.0);
  glp_set_obj_coef(lp, 1, 1.0);
  glp_set_mat_col(lp, 1, static_cast<int>(index.size()) - 1, index.data(), value.data());
  for (int q = 0; q < k; ++q) {
    for (int l = 0; l < e; ++l) {
      const int column = 2 + q * e + l;
      const Link& link = links[static_cast<std::size_t>(l)];
      const int rows[] = {0, q * n + static_cast<int>(link.from) + 1,
                          q * n + static_cast<int>(link.to) + 1, k * n + l + 1};
      const double values[] = {0.0, 1.0, -1.0, 1.0};
      glp_set_col_bnds(lp, column, GLP_LO, 0.0, 0.0);
      glp_set_mat_col(lp, column, 3, rows, values);
    }
  }
  const int status = solve(lp);
  if (status == GLP_UNBND) return std::numeric_limits<double>::infinity();
  if (status != GLP_OPT) return std::numeric_limits<double>::quiet_NaN();
  return glp_get_obj_val(lp);
}
