#pragma once
// The storage an optimizer works in: the nine work matrices and the operations' buffers. Each
// thread keeps one workspace and lends it to one optimizer at a time, so that the runs of a
// worker, case after case, reuse the memory of the runs before instead of allocating and
// releasing it for every run; it grows when a larger case comes.
//
// IMPORTANT: only memory is reused, never results. Every optimizer lays the workspace out for
// its node count and resets every mark and kept result before it runs (the operations fill
// every cell before they read it), so each run does its whole work, as a run with storage of
// its own would.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "optimizer/admission.h"
#include "optimizer/flow_loading.h"
#include "optimizer/work_matrices.h"

struct OptimizerWorkspace {
  // Lays everything out for `nodes` nodes, kept results forgotten.
  void prepare(std::uint32_t nodes);
  // Gives all the storage back.
  void release();

  WorkMatrices matrices;
  FlowLoading loading;
  Admission admission;
  std::vector<double> searchRows;  // the way search's bounds on its rows' metrics
};

// A workspace lent to one optimizer: the calling thread's when no other optimizer of the thread
// holds it, otherwise one of its own. Return it (destroy the lease) on the thread that took it.
class WorkspaceLease {
 public:
  WorkspaceLease();
  WorkspaceLease(const WorkspaceLease&) = delete;
  WorkspaceLease& operator=(const WorkspaceLease&) = delete;
  ~WorkspaceLease();

  OptimizerWorkspace& workspace() { return *workspace_; }
  bool sharedWithThread() const { return lent_ != nullptr; }

 private:
  std::unique_ptr<OptimizerWorkspace> own_;
  std::atomic<bool>* lent_ = nullptr;  // the thread's flag, when its workspace is lent here
  OptimizerWorkspace* workspace_;
};
