/*
 * Lends each thread's long-lived workspace to one optimizer at a time and lays it out afresh for
 * each node count.
 */
#include "optimizer/optimizer_workspace.h"

#include "queueing/recent_powers.h"

namespace {

struct ThreadWorkspace {
  OptimizerWorkspace workspace;
  std::atomic<bool> lent{false};
};

thread_local ThreadWorkspace threadWorkspace;

}  // namespace

void OptimizerWorkspace::prepare(std::uint32_t nodes) {
  matrices.allocate(nodes);
  loading.resize(nodes);
  admission.resize(nodes);
  searchRows.assign(nodes, 0.0);
  // The powers the models kept are results too: a run starts without any.
  forgetRecentPowers();
}

void OptimizerWorkspace::release() {
  matrices.release();
  loading.release();
  admission.release();
  searchRows = {};
}

WorkspaceLease::WorkspaceLease() {
  ThreadWorkspace& mine = threadWorkspace;
  // The exchange tests and claims in one step; a second lease on the same thread finds true and
  // allocates its own.
  if (!mine.lent.exchange(true)) {
    lent_ = &mine.lent;
    workspace_ = &mine.workspace;
  } else {
    own_ = std::make_unique<OptimizerWorkspace>();
    workspace_ = own_.get();
  }
}

WorkspaceLease::~WorkspaceLease() {
  // A privately owned workspace has no flag and is freed with own_.
  if (lent_ != nullptr) lent_->store(false);
}
