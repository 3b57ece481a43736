// The maximum concurrent flow: maximise lambda such that lambda times every goal's demand can be
// carried at once within the capacities.
//
// Way program (the routing): one column per (goal, way), one row per goal and per link:
//   maximise lambda
//   goal g:  d_g lambda - sum of g's way flows <= 0   (dual mu_g >= 0)
//   link e:  sum of the flows of the ways over e <= C_e   (dual y_e >= 0)
// A way not yet in the program would raise lambda when its links' duals add up to less than its
// goal's dual (its reduced cost mu_g - sum y_e is positive), so each round searches every goal's
// shortest way under the lengths y and adds those; none left means the program is optimal over
// all ways. It starts from each goal's fewest-hop way.

#include <glpk.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <utility>

#include "routings/routing_algorithms.h"

namespace {

constexpr std::uint32_t kRounds = 1000;  // a bound on the pricing rounds; never met in tests
// A way enters when its length under the duals is below its goal's dual by more than this share
// of it: the simplex's own tolerances make smaller differences noise.
constexpr double kPricingTolerance = 1e-9;

struct Program {
  Program() : lp(glp_create_prob()) {}
  ~Program() { glp_delete_prob(lp); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  glp_prob* lp;
};

// Solves `lp` from its current basis; returns GLPK's status of the solution (GLP_OPT,
// GLP_UNBND, ...), or 0 when the solver failed.
int solve(glp_prob* lp) {
  glp_smcp parameters;
  glp_init_smcp(&parameters);
  parameters.msg_lev = GLP_MSG_OFF;
  if (glp_simplex(lp, &parameters) != 0) {
    // A singular basis from the last round: start again from a fresh one.
    glp_adv_basis(lp, 0);
    if (glp_simplex(lp, &parameters) != 0) return 0;
  }
  return glp_get_status(lp);
}

void silenceSolver() {
  static const bool silenced = [] {
    glp_term_out(GLP_OFF);
    return true;
  }();
  (void)silenced;
}

// Goals the program holds: a demand above 0 between two different nodes.
std::vector<std::uint32_t> programGoals(const Goal* goals, const std::vector<double>& demands) {
  std::vector<std::uint32_t> held;
  for (std::uint32_t g = 0; g < demands.size(); ++g) {
    if (demands[g] > 0 && goals[g].source != goals[g].target) held.push_back(g);
  }
  return held;
}

}  // namespace

Routing routeMaxConcurrentFlow(const Network& network, const Goal* goals,
                               std::uint32_t goalCount) {
  silenceSolver();
  Routing routing = routeFewestHops(network, goals, goalCount);  // the first ways
  const std::vector<double> demands = goalDemands(goals, goalCount);
  const std::vector<std::uint32_t> held = programGoals(goals, demands);
  const auto& links = network.links();
  if (held.empty()) {  // nothing limits lambda
    routing.lambda = std::numeric_limits<double>::infinity();
    return routing;
  }

  Program program;
  glp_prob* lp = program.lp;
  glp_set_obj_dir(lp, GLP_MAX);
  const int goalRows = static_cast<int>(held.size());
  glp_add_rows(lp, goalRows + static_cast<int>(links.size()));
  for (int r = 1; r <= goalRows; ++r) glp_set_row_bnds(lp, r, GLP_UP, 0.0, 0.0);
  for (std::size_t l = 0; l < links.size(); ++l) {
    const int row = goalRows + 1 + static_cast<int>(l);
    if (std::isfinite(links[l].capacity)) {
      glp_set_row_bnds(lp, row, GLP_UP, 0.0, links[l].capacity);
    } else {
      glp_set_row_bnds(lp, row, GLP_FR, 0.0, 0.0);
    }
  }
  std::vector<int> index{0};
  std::vector<double> value{0.0};
  glp_add_cols(lp, 1);
  glp_set_col_bnds(lp, 1, GLP_LO, 0.0, 0.0);
  glp_set_obj_coef(lp, 1, 1.0);
  for (int r = 1; r <= goalRows; ++r) {
    index.push_back(r);
    value.push_back(demands[held[static_cast<std::size_t>(r - 1)]]);
  }
  glp_set_mat_col(lp, 1, goalRows, index.data(), value.data());

  // Columns 2... : (row of the goal, way).
  std::vector<std::pair<int, LinkPath>> columns;
  std::set<std::pair<int, LinkPath>> known;
  const auto addColumn = [&](int goalRow, const LinkPath& path) {
    if (!known.insert({goalRow, path}).second) return false;
    const int column = glp_add_cols(lp, 1);
    glp_set_col_bnds(lp, column, GLP_LO, 0.0, 0.0);
    index.assign(1, 0);
    value.assign(1, 0.0);
    index.push_back(goalRow);
    value.push_back(-1.0);
    for (std::uint32_t link : path) {
      index.push_back(goalRows + 1 + static_cast<int>(link));
      value.push_back(1.0);
    }
    glp_set_mat_col(lp, column, static_cast<int>(path.size()) + 1, index.data(), value.data());
    columns.push_back({goalRow, path});
    return true;
  };
  for (int r = 1; r <= goalRows; ++r) {
    const auto& first = routing.ways[held[static_cast<std::size_t>(r - 1)]];
    if (first.empty()) {  // its target cannot be reached: no lambda above 0 fits
      routing.lambda = 0;
      routing.share = 0;
      routing.note = "a goal's target cannot be reached";
      return routing;
    }
    addColumn(r, first.front().links);
  }

  // Pricing visits the goals source by source, so that one tree serves all goals of a source.
  std::vector<int> pricingOrder(static_cast<std::size_t>(goalRows));
  for (int r = 1; r <= goalRows; ++r) pricingOrder[static_cast<std::size_t>(r - 1)] = r;
  std::stable_sort(pricingOrder.begin(), pricingOrder.end(), [&](int a, int b) {
    return goals[held[static_cast<std::size_t>(a - 1)]].source <
           goals[held[static_cast<std::size_t>(b - 1)]].source;
  });
  ShortestPaths search(network);
  std::vector<double> prices(links.size(), 0.0);
  int status = 0;
  while (true) {
    ++routing.iterations;
    status = solve(lp);
    if (status != GLP_OPT || routing.iterations >= kRounds) break;
    for (std::size_t l = 0; l < links.size(); ++l) {
      prices[l] = std::max(0.0, glp_get_row_dual(lp, goalRows + 1 + static_cast<int>(l)));
    }
    bool added = false;
    std::uint32_t treeSource = network.nodeCount();
    for (int r : pricingOrder) {
      const Goal& goal = goals[held[static_cast<std::size_t>(r - 1)]];
      const auto source = static_cast<std::uint32_t>(goal.source);
      const auto target = static_cast<std::uint32_t>(goal.target);
      const double goalPrice = glp_get_row_dual(lp, r);
      if (!(goalPrice > 0)) continue;
      if (source != treeSource) {
        search.from(source, prices, network.nodeCount());
        treeSource = source;
      }
      LinkPath path = search.pathTo(target);
      double length = 0;
      for (std::uint32_t link : path) length += prices[link];
      if (length < goalPrice * (1 - kPricingTolerance)) added = addColumn(r, path) || added;
    }
    if (!added) break;
  }

  if (status == GLP_UNBND) {
    routing.lambda = std::numeric_limits<double>::infinity();
    routing.note = "no capacity limits the goals";
    return routing;
  }
  if (status != GLP_OPT) {
    routing.lambda = std::numeric_limits<double>::quiet_NaN();
    routing.share = 0;
    routing.ways.assign(goalCount, {});
    routing.note = "the linear program found no optimum";
    return routing;
  }
  if (routing.iterations >= kRounds) routing.note = "pricing stopped at its round limit";
  routing.lambda = glp_get_obj_val(lp);
  routing.share = std::min(1.0, routing.lambda);
  for (std::uint32_t g : held) routing.ways[g].clear();
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const double flow = glp_get_col_prim(lp, static_cast<int>(c) + 2);
    const std::uint32_t g = held[static_cast<std::size_t>(columns[c].first - 1)];
    // Basic variables at a vertex may hold solver noise; a way of less than this share of its
    // goal's flow carries nothing.
    if (flow > 1e-9 * routing.lambda * demands[g]) {
      routing.ways[g].push_back({columns[c].second, flow});
    }
  }
  return routing;
}

double maxConcurrentFlowByLinks(const Network& network, const Goal* goals,
                                std::uint32_t goalCount) {
  silenceSolver();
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
