/*
 * Maps model names to factories, one table per kind, and both public choose functions run the same
 * search over their own table. A hit builds a new model; a miss returns an error text assembled
 * from the table, so the message follows the entries.
 */
#include "queueing/model_registry.h"

#include "queueing/delay_queueing_for_all_buffers.h"
#include "queueing/loss_probability_queueing.h"

namespace {

// Each instantiation is a plain function whose address fits ModelEntry::make; the return converts
// the pointer to the interface type.
template <typename Model, typename Base>
std::shared_ptr<Base> make() {
  return std::make_shared<Model>();
}

const ModelEntry<LossProbability> kLossModels[] = {
    {kDefaultLossModel, "a finite-buffer queue: (1 - rho) rho^K / (1 - rho^(K+1))",
     &make<LossProbabilityQueueing, LossProbability>},
};

const ModelEntry<Delay> kDelayModels[] = {
    {kDefaultDelayModel, "the mean delay of a finite-buffer queue, for any buffer size",
     &make<DelayQueueingForAllBuffers, Delay>},
};

// Names must match exactly, case included, and the first match wins, so a duplicate further down
// would never be chosen.
template <typename Model>
ModelChoice<Model> choose(std::span<const ModelEntry<Model>> entries, std::string_view kind,
                          std::string_view name) {
  ModelChoice<Model> choice;
  for (const ModelEntry<Model>& entry : entries) {
    if (entry.name == name) {
      choice.model = entry.make();
      return choice;
    }
  }
  // choice.model is still null here, which makes the choice test false.
  choice.error = "unknown ";
  choice.error.append(kind).append(" model \"").append(name).append("\"; the ");
  choice.error.append(kind).append(entries.size() == 1 ? " model is " : " models are ");
  for (std::size_t e = 0; e < entries.size(); ++e) {
    if (e > 0) choice.error += ", ";
    choice.error.append(entries[e].name).append(" (").append(entries[e].description).append(")");
  }
  return choice;
}

}  // namespace

std::span<const ModelEntry<LossProbability>> lossModels() { return kLossModels; }
std::span<const ModelEntry<Delay>> delayModels() { return kDelayModels; }

ModelChoice<LossProbability> chooseLossModel(std::string_view name) {
  return choose(lossModels(), "loss", name);
}

ModelChoice<Delay> chooseDelayModel(std::string_view name) {
  return choose(delayModels(), "delay", name);
}
