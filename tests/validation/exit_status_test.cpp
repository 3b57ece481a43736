#include "results/exit_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <span>

#include "validation/validator.h"

namespace {

bool listed(std::span<const ExitStatusMeaning> meanings, ExitStatus status) {
  return std::any_of(std::begin(meanings), std::end(meanings),
                     [status](const ExitStatusMeaning& m) { return m.status == status; });
}

// Each kind of refusal ends the three programs with the same status, one their help explains.
TEST(ExitStatus, EachKindEndsTheThreeProgramsAlike) {
  const struct {
    Failure kind;
    int status;
  } kinds[] = {{Failure::refused, 2}, {Failure::io, 1}, {Failure::outOfMemory, 3}};
  for (const auto& [kind, status] : kinds) {
    SCOPED_TRACE(status);
    EXPECT_EQ(exitStatusFor(kind), status);  // netsweep and netsweep-merge
    EXPECT_EQ(validatorExitStatus(kind), status);
    EXPECT_TRUE(listed(exitStatusMeanings, exitStatusFor(kind)));
    EXPECT_TRUE(listed(mergeExitStatusMeanings, exitStatusFor(kind)));
  }
}

}  // namespace
