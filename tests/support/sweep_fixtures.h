#pragma once
// The sweeps the driver tests share, each small enough to run in milliseconds and each with
// what it is there for. The program tests write them to config.txt; the others use them as
// configurations.

#include "sweep/experiment_config.h"

// The results file's first line, as the program must write it.
inline constexpr const char* resultsHeaderLine =
    "Nodes;Dense;Buffer;Goals;Goals_size;Goal_func;Transfer_ratio;Overall_num_ways;Time";

// Two (N, d) passes of a single node, skipped, then 16 cases on six nodes.
inline constexpr const char* smallGrid =
    "Nodes 1 6 5\nDense 0.5 1 0.5\nGoals_num 2 4 2\nBuffer 10 100 10\nGoals_size 5 10 5\n"
    "New_rand 0\n";

// 48 cases; networks without links both before the first case and between cases.
inline constexpr const char* sparseGrid =
    "Nodes 2 6 2\nDense 0.1 0.5 0.2\nGoals_num 2 5 3\nBuffer 10 100 10\nGoals_size 5 10 5\n"
    "New_rand 0\n";

// One pass at every level, so a test can vary the one level it is about.
inline ExperimentConfig singlePassConfig() {
  ExperimentConfig config;
  config.Nodes = {10, 10, 1};
  config.Dense = {1, 1, 1};
  config.Goals_num = {2, 2, 1};
  config.Buffer = {10, 10, 10};
  config.Goals_size = {5, 5, 5};
  return config;
}

// Sums that round, a multiplied level, and one node (no links, so the walker skips its pass).
inline ExperimentConfig roundingConfig() {
  ExperimentConfig config;
  config.Nodes = {1, 5, 2};
  config.Dense = {0.1, 1.0, 0.3};
  config.Goals_num = {2, 5, 3};
  config.Buffer = {5, 400, 3};
  config.Goals_size = {0.1, 0.3, 0.1};
  config.New_rand = false;
  return config;
}
