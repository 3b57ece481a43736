#pragma once
// The optimizer's kernels as they were written before they were made fast: every loop over
// every cell in the stated order, every evaluation made, nothing kept between calls. They work
// on the state of a RoutingOptimizer (its matrices, ways, ratios, models and settings),
// so that one optimizer can be run fast and its twin literally, and both compared bit for bit,
// diagnostics included (the literal kernels print to the stream they are given).
//
// The queueing models are asked through the optimizer's lossModel() and delayModel(), as the
// optimizer asks them.

#include <cstdint>
#include <ostream>
#include <vector>

#include "optimizer/routing_optimizer.h"
#include "tests/optimizer/optimizer_access.h"

namespace literal {

void evaluateLink(RoutingOptimizer& optimizer, double load, double linkCapacity,
                  std::int32_t linkBuffer, double& lossOut, double& delayOut, std::ostream& out);
void marginalLink(RoutingOptimizer& optimizer, double load, double linkCapacity,
                  std::int32_t linkBuffer, double& marginalLoss, double& marginalDelay,
                  std::ostream& out);
void initMetrics(RoutingOptimizer& optimizer, std::ostream& out);
// The search on any three N x N matrices.
void shortestWays(std::uint32_t nodeCount, DoubleMatrix lossMatrix, DoubleMatrix metricMatrix,
                  UIntMatrix nextHop, std::ostream& out);
std::int32_t loadFlows(RoutingOptimizer& optimizer, LinkList& overloadedLinks,
                       double& lostTraffic, double& delaySum, std::ostream& out);
void admitFlows(RoutingOptimizer& optimizer, double& lostTraffic, double& delaySum,
                std::ostream& out);
void iterate(RoutingOptimizer& optimizer, std::ostream& out);
void summarize(RoutingOptimizer& optimizer, std::ostream& out);
void optimize(RoutingOptimizer& optimizer, std::ostream& out);

}  // namespace literal
