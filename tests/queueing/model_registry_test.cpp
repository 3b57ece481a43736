// Choosing the queueing models by name.

#include <gtest/gtest.h>

#include <string>

#include "queueing/delay_queueing_for_all_buffers.h"
#include "queueing/loss_probability_queueing.h"
#include "queueing/model_registry.h"

namespace {

// The pointer casts give null for any other model type, so the checks pin the concrete class
// behind each default name. In the last check the first model is still alive, so a second one
// cannot merely have reused its address.
TEST(ModelRegistry, DefaultNamesGiveTheFiniteBufferModels) {
  const ModelChoice<LossProbability> loss = chooseLossModel(kDefaultLossModel);
  ASSERT_TRUE(loss) << loss.error;
  EXPECT_NE(dynamic_cast<const LossProbabilityQueueing*>(loss.model.get()), nullptr);
  const ModelChoice<Delay> delay = chooseDelayModel(kDefaultDelayModel);
  ASSERT_TRUE(delay) << delay.error;
  EXPECT_NE(dynamic_cast<const DelayQueueingForAllBuffers*>(delay.model.get()), nullptr);
  // Each choice is a model of its own, as each optimizer holds its models alone.
  EXPECT_NE(chooseLossModel(kDefaultLossModel).model, loss.model);
}

TEST(ModelRegistry, EveryListedNameIsChosenAndDescribed) {
  // Going through the registry's own list means that a newly added entry is checked without
  // changing this test.
  for (const ModelEntry<LossProbability>& entry : lossModels()) {
    EXPECT_FALSE(entry.description.empty()) << entry.name;
    EXPECT_TRUE(chooseLossModel(entry.name)) << entry.name;
  }
  for (const ModelEntry<Delay>& entry : delayModels()) {
    EXPECT_FALSE(entry.description.empty()) << entry.name;
    EXPECT_TRUE(chooseDelayModel(entry.name)) << entry.name;
  }
}

TEST(ModelRegistry, UnknownNameIsAnErrorThatListsTheNames) {
  const ModelChoice<LossProbability> loss = chooseLossModel("Finite-buffer");  // case matters
  EXPECT_FALSE(loss);
  EXPECT_EQ(loss.model, nullptr);
  // rfind with position 0 can match only at the start, so this checks the prefix of the message.
  EXPECT_EQ(loss.error.rfind("unknown loss model \"Finite-buffer\"; the loss model", 0), 0u)
      << loss.error;
  // Each name must be followed directly by its description in parentheses.
  for (const ModelEntry<LossProbability>& entry : lossModels()) {
    EXPECT_NE(loss.error.find(std::string(entry.name) + " (" + std::string(entry.description)),
              std::string::npos)
        << loss.error;
  }

  // An empty name is an error like any other unknown one and does not select the default.
  const ModelChoice<Delay> delay = chooseDelayModel("");
  EXPECT_FALSE(delay);
  EXPECT_EQ(delay.error.rfind("unknown delay model \"\"; the delay model", 0), 0u) << delay.error;
  EXPECT_NE(delay.error.find(std::string(kDefaultDelayModel)), std::string::npos) << delay.error;
}

}  // namespace
