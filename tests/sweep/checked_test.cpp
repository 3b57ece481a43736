#include "sweep/checked.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Says when the value it watches is destroyed; a moved-from one watches nothing.
struct Watched {
  explicit Watched(bool* gone) : gone_(gone) {}
  Watched(Watched&& other) noexcept : gone_(std::exchange(other.gone_, nullptr)) {}
  Watched& operator=(Watched&&) = delete;
  ~Watched() {
    if (gone_ != nullptr) *gone_ = true;
  }
  bool* gone_;
};

Checked<Watched> watched(bool* gone) { return Watched(gone); }

// A value taken from a temporary lives as long as what it is bound to, as in a range-for over
// *store.cases(): the temporary itself is gone at the end of the statement.
TEST(Checked, AValueTakenFromATemporaryOutlivesIt) {
  bool gone = false;
  {
    const Watched& value = *watched(&gone);
    EXPECT_FALSE(gone) << "the value died with the temporary that held it";
    EXPECT_EQ(value.gone_, &gone);
  }
  EXPECT_TRUE(gone);

  std::vector<std::string> seen;
  const auto rows = [] { return Checked<std::vector<std::string>>({"a", "b"}); };
  for (const std::string& row : *rows()) seen.push_back(row);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

// A refusal handed up keeps its kind and its lines in order; a caller adds its own line after
// them, or says what the failure means for it with another kind.
TEST(Checked, ARefusalKeepsItsKindAndLinesAsItIsHandedUp) {
  const auto checkedLevel = [](bool refused) -> Checked<int> {
    if (refused) return refuse(Failure::io, "test_db.sqlite: cannot open it (disk I/O error)");
    return 7;
  };
  ASSERT_TRUE(checkedLevel(false));
  EXPECT_EQ(*checkedLevel(false), 7);

  Checked<int> failed = checkedLevel(true);
  ASSERT_FALSE(failed);
  const Refusal handedUp = followedBy(asKind(std::move(failed).refusal(), Failure::refused),
                                      "netsweep: refused; nothing was run");
  EXPECT_EQ(handedUp.kind, Failure::refused);
  EXPECT_EQ(handedUp.reasons,
            (std::vector<std::string>{"test_db.sqlite: cannot open it (disk I/O error)",
                                      "netsweep: refused; nothing was run"}));
  std::ostringstream printed;
  writeReasons(printed, handedUp);
  EXPECT_EQ(printed.str(),
            "test_db.sqlite: cannot open it (disk I/O error)\nnetsweep: refused; nothing was run\n");

  const Checked<> done;
  EXPECT_TRUE(done.ok());
  const Checked<> refused = Refusal{Failure::outOfMemory, {}};
  EXPECT_EQ(refused.refusal().kind, Failure::outOfMemory);
}

}  // namespace
