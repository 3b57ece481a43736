#pragma once
// The queueing models by name, so that a case can choose them in its settings. A new model is
// its own header and source plus one line in the table of model_registry.cpp.
//
// An unknown name is no exception: the choice comes back without a model and with a message
// that names the models there are.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "queueing/delay.h"
#include "queueing/loss_probability.h"

// The finite-buffer models, which every case uses unless its settings name others.
inline constexpr std::string_view kDefaultLossModel = "finite-buffer";
inline constexpr std::string_view kDefaultDelayModel = "finite-buffer";

template <typename Model>
struct ModelEntry {
  std::string_view name;
  std::string_view description;  // one line
  std::shared_ptr<Model> (*make)();
};

template <typename Model>
struct ModelChoice {
  std::shared_ptr<Model> model;  // null when the name is unknown
  std::string error;             // then: the unknown name and the names there are
  explicit operator bool() const { return model != nullptr; }
};

// Every model of each kind, in the order they are listed.
std::span<const ModelEntry<LossProbability>> lossModels();
std::span<const ModelEntry<Delay>> delayModels();

// A new model object of that name.
ModelChoice<LossProbability> chooseLossModel(std::string_view name);
ModelChoice<Delay> chooseDelayModel(std::string_view name);
