/*
 * Turns one case's predictions and simulation results into a flat record, and lays that record out
 * both as text rows and as the columns of the store. validatedCase does all the numeric work
 * first: it scales delays, picks loss bounds and drops unloaded links. The two column tables then
 * only read the finished record, through small getters that need no state. Headers, text rows and
 * the store's tables and inserts all walk these same tables, so a change to an entry changes both
 * outputs. An entry whose first name is null belongs to the store alone, one whose second name is
 * null to the text alone.
 */
#include "validation/validation_rows.h"

#include <cstddef>

namespace {

// Delays arrive in seconds and are scaled once, in comparedLossAndDelay, so 0.0042 becomes 4.2;
// scaling again in a getter would corrupt both outputs.
constexpr double millisecondsPerSecond = 1e3;

// An empty result means that a loss was observed, not that the bound is unknown. The text columns
// turn it into 0 and the store columns into NULL.
std::optional<double> boundOf(const LossEstimate& loss) {
  if (loss.observed()) return std::nullopt;
  return loss.bound;
}

// The store's NULL for a loss observed.
ColumnValue nullable(const std::optional<double>& value) {
  // Tests whether a value is present, not its size, so a bound of 0 would still be stored as a
  // number.
  return value ? ColumnValue{*value} : ColumnValue{};
}

// Serves cases and links alike, so both get the same units. The result is filled by position and
// every field is a double: swapping two lines here, or two fields of LossAndDelay, would still
// compile and mix up columns. Half widths take the same factor as their means, while losses are
// shares and stay unscaled.
LossAndDelay comparedLossAndDelay(double predictedLoss, const Estimate& simulatedLoss,
                                  double predictedDelay, double queueDelay,
                                  const Estimate& simulatedDelay) {
  return {predictedLoss,
          simulatedLoss.mean,
          simulatedLoss.halfWidth,
          predictedDelay * millisecondsPerSecond,
          queueDelay * millisecondsPerSecond,
          simulatedDelay.mean * millisecondsPerSecond,
          simulatedDelay.halfWidth * millisecondsPerSecond};
}

// For columns that have a value in every record. The columns that may hold NULL, such as
// loss_bound, spell out their own type instead.
constexpr const char* integer = "INTEGER NOT NULL";
constexpr const char* real = "REAL NOT NULL";

// A read-only column of a member: the store's validation tables are written, never read back.
#define CASE_VALUE(member) [](const ValidatedCase& c) -> ColumnValue { return c.member; }, nullptr
// Each of these macros expands to two initialisers, the getter and the null pointer after it, so
// it fills the last two places of an entry. The cast brings counts of different widths and flags
// to one signed 64-bit type; a flag becomes 0 or 1.
#define CASE_COUNT(member)                                                                  \
  [](const ValidatedCase& c) -> ColumnValue { return static_cast<std::int64_t>(c.member); }, \
      nullptr
#define LINK_VALUE(member) [](const LinkOfCase& l) -> ColumnValue { return l.link.member; }, nullptr
#define LINK_COUNT(member)                                                                 \
  [](const LinkOfCase& l) -> ColumnValue { return static_cast<std::int64_t>(l.link.member); }, \
      nullptr
// A link row repeats its case's parameters. These two read them through the owner, where
// LINK_VALUE and LINK_COUNT read the link itself.
#define LINK_CASE_COUNT(member)                                                             \
  [](const LinkOfCase& l) -> ColumnValue { return static_cast<std::int64_t>(l.owner.member); }, \
      nullptr
#define LINK_CASE_VALUE(member) \
  [](const LinkOfCase& l) -> ColumnValue { return l.owner.member; }, nullptr

// The order of the entries is the order of the output. It also matters to the SQL of run_id, which
// refers to ?1 and ?3: validation_id and position must stay the first and third store columns.
// Where no stored case matches, that subquery gives NULL, which the column's type allows. The loss
// bound has two entries because the text shows 0 for an observed loss and the store NULL; the
// store's entry comes late, where ALTER TABLE would append the column to an older table.
const Column<ValidatedCase> caseColumns[] = {
    {nullptr, "validation_id", "INTEGER NOT NULL REFERENCES validations(validation_id)", "", "",
     "", CASE_COUNT(validationId)},
    // The run that wrote the case's row: the store's own case of the validation's seed.
    {nullptr, "run_id", "INTEGER REFERENCES runs(run_id)", "the run that wrote the case's row",
     "", "", [](const ValidatedCase&) -> ColumnValue { return std::monostate{}; }, nullptr,
     "(SELECT cases.run_id FROM cases JOIN validations ON cases.seed = validations.run_seed "
     "WHERE validations.validation_id = ?1 AND cases.position = ?3)"},
    {nullptr, "position", integer, "cases.position", "", "", CASE_COUNT(position)},
    {"Nodes", "nodes", integer, "", "", "", CASE_COUNT(point.nodeCount)},
    {"Dense", "dense", real, "", "", "", CASE_VALUE(point.density)},
    {"Buffer", "buffer", integer, "", "", "", CASE_COUNT(point.bufferSize)},
    {"Goals", "goals", integer, "", "", "", CASE_COUNT(point.goalCount)},
    {"Goals_size", "goals_size", real, "", "", "", CASE_VALUE(point.goalSize)},
    {"Predicted_loss", "predicted_loss", real, "lost share of the offered traffic", "", "",
     CASE_VALUE(compared.predictedLoss)},
    {"Simulated_loss", "simulated_loss", real, "", "", "", CASE_VALUE(compared.simulatedLoss)},
    {"Loss_interval", "loss_interval", real, "half width of the 95 % interval", "", "",
     CASE_VALUE(compared.lossInterval)},
    {"Loss_bound", nullptr, "", "", "", "",
     [](const ValidatedCase& c) -> ColumnValue { return c.lossBound.value_or(0); }, nullptr},
    {"Predicted_delay", "predicted_delay", real, "mean delay of a delivered packet, the model's",
     "", "", CASE_VALUE(compared.predictedDelay)},
    {"Queue_delay", "queue_delay", real, "the finite queues' by Little's law", "", "",
     CASE_VALUE(compared.queueDelay)},
    {"Simulated_delay", "simulated_delay", real, "", "", "", CASE_VALUE(compared.simulatedDelay)},
    {"Delay_interval", "delay_interval", real, "", "", "", CASE_VALUE(compared.delayInterval)},
    {"Packets", "packets", integer, "counted packets of all replications", "", "",
     CASE_COUNT(packets)},
    {"Replications", "replications", integer, "", "", "", CASE_COUNT(replications)},
    {"Loss_precise", "loss_precise", integer, "1: the loss interval is trustworthy", "", "",
     CASE_COUNT(lossPrecise)},
    {"Warmed_up", "warmed_up", integer, "1: the warm-up was as long as every loaded link needs",
     "", "", CASE_COUNT(warmedUp)},
    {nullptr, "loss_bound", "REAL", "a loss never observed: its 95 % upper bound, else NULL", "",
     "", [](const ValidatedCase& c) { return nullable(c.lossBound); }, nullptr},
    {"Fresh_lengths", nullptr, "", "", "", "", CASE_COUNT(freshLengths)},
    {"Seed", nullptr, "", "", "", "", CASE_COUNT(seed)},
    {"Case", nullptr, "", "", "", "", CASE_COUNT(position)},
};

// The store identifies a link by validation, position and link index, and leaves the case's
// parameters to the case table. The text has no such join, so it repeats them in each row and ends
// with the position as Case. The type of warmed_up allows NULL here, unlike in the case table,
// because rows written before the column existed have no value for it.
const Column<LinkOfCase> linkColumns[] = {
    {nullptr, "validation_id", integer, "", "", "", LINK_CASE_COUNT(validationId)},
    {nullptr, "position", integer, "", "", "", LINK_CASE_COUNT(position)},
    {nullptr, "link", integer, "index among the case's links", "", "", LINK_COUNT(link)},
    {"Nodes", nullptr, "", "", "", "", LINK_CASE_COUNT(point.nodeCount)},
    {"Dense", nullptr, "", "", "", "", LINK_CASE_VALUE(point.density)},
    {"Buffer", nullptr, "", "", "", "", LINK_CASE_COUNT(point.bufferSize)},
    {"Goals", nullptr, "", "", "", "", LINK_CASE_COUNT(point.goalCount)},
    {"Goals_size", nullptr, "", "", "", "", LINK_CASE_VALUE(point.goalSize)},
    {"From", "from_node", integer, "", "", "", LINK_COUNT(from)},
    {"To", "to_node", integer, "", "", "", LINK_COUNT(to)},
    {"Capacity", "capacity", real, "", "", "", LINK_VALUE(capacity)},
    {"Predicted_utilisation", "predicted_utilisation", real, "", "", "",
     LINK_VALUE(predictedUtilisation)},
    {"Simulated_utilisation", "simulated_utilisation", real, "", "", "",
     LINK_VALUE(simulatedUtilisation)},
    {"Utilisation_interval", "utilisation_interval", real, "", "", "",
     LINK_VALUE(utilisationInterval)},
    {"Predicted_loss", "predicted_loss", real, "", "", "", LINK_VALUE(compared.predictedLoss)},
    {"Simulated_loss", "simulated_loss", real, "", "", "", LINK_VALUE(compared.simulatedLoss)},
    {"Loss_interval", "loss_interval", real, "", "", "", LINK_VALUE(compared.lossInterval)},
    {"Loss_bound", nullptr, "", "", "", "",
     [](const LinkOfCase& l) -> ColumnValue { return l.link.lossBound.value_or(0); }, nullptr},
    {"Predicted_delay", "predicted_delay", real, "", "", "", LINK_VALUE(compared.predictedDelay)},
    {"Queue_delay", "queue_delay", real, "", "", "", LINK_VALUE(compared.queueDelay)},
    {"Simulated_delay", "simulated_delay", real, "", "", "", LINK_VALUE(compared.simulatedDelay)},
    {"Delay_interval", "delay_interval", real, "", "", "", LINK_VALUE(compared.delayInterval)},
    {nullptr, "loss_bound", "REAL", "as validation_cases.loss_bound", "", "",
     [](const LinkOfCase& l) { return nullable(l.link.lossBound); }, nullptr},
    {"Warmed_up", "warmed_up", "INTEGER", "1: the warm-up was as long as the link needs", "", "",
     LINK_COUNT(warmedUp)},
    {"Case", nullptr, "", "", "", "", LINK_CASE_COUNT(position)},
};

#undef CASE_VALUE
#undef CASE_COUNT
#undef LINK_VALUE
#undef LINK_COUNT
#undef LINK_CASE_COUNT
#undef LINK_CASE_VALUE

}  // namespace

// The spans refer to arrays that live as long as the program, so callers may keep them.
std::span<const Column<ValidatedCase>> validationCaseColumns() { return caseColumns; }
std::span<const Column<LinkOfCase>> validationLinkColumns() { return linkColumns; }

// The links of the row, of the prediction and of the simulation must be parallel: index l means
// the same link in all three, and both result lists must be at least as long as row.links, since
// no length is checked here.
ValidatedCase validatedCase(const ValidationRow& row, std::int64_t validationId) {
  const PredictedCase& predicted = row.predicted;
  const SimulatedCase& simulated = row.simulated;
  ValidatedCase validated;
  validated.validationId = validationId;
  validated.position = row.position;
  validated.point = row.point;
  validated.compared = comparedLossAndDelay(predicted.lostShare, simulated.loss.share,
                                            predicted.delay, predicted.queueDelay,
                                            simulated.delay);
  validated.packets = simulated.packets;
  // The loss estimate's own number of replications stands for the whole case.
  validated.replications = simulated.loss.share.replications;
  validated.lossPrecise = simulated.precise;
  validated.warmedUp = simulated.warmedUp;
  validated.lossBound = boundOf(simulated.loss);
  validated.freshLengths = row.freshLengths;
  validated.seed = row.seed;
  for (std::size_t l = 0; l < row.links.size(); ++l) {
    const OptimizedLink& link = row.links[l];
    // Written as a negation so that a load that is not a number is skipped as well as a zero one.
    if (!(link.load > 0)) continue;
    const PredictedLink& linkPredicted = predicted.links[l];
    const SimulatedLinkValues& linkSimulated = simulated.links[l];
    // The original index is stored because skipping closes the gaps: with loads 0, 3, 0, 5 the
    // records at 0 and 1 carry the links 1 and 3. The values follow the member order of
    // ValidatedLink, so a new member there needs its value at the same place here.
    validated.links.push_back({static_cast<std::uint32_t>(l), link.from, link.to, link.capacity,
                               linkPredicted.utilisation, linkSimulated.utilisation.mean,
                               linkSimulated.utilisation.halfWidth,
                               comparedLossAndDelay(linkPredicted.loss, linkSimulated.loss.share,
                                                    linkPredicted.delay, linkPredicted.queueDelay,
                                                    linkSimulated.delay),
                               boundOf(linkSimulated.loss), linkSimulated.warmedUp});
  }
  return validated;
}

// Built on the first call and kept, so the returned reference stays valid for later callers.
const std::string& validationHeader() {
  static const std::string header = textHeader(validationCaseColumns());
  return header;
}

const std::string& validationLinksHeader() {
  static const std::string header = textHeader(validationLinkColumns());
  return header;
}

std::string validationCaseRow(const ValidatedCase& validated) {
  return textRow(validationCaseColumns(), validated);
}

// A case without loaded links gives an empty list, not a blank line.
std::vector<std::string> validationLinkRows(const ValidatedCase& validated) {
  std::vector<std::string> lines;
  for (const ValidatedLink& link : validated.links) {
    // LinkOfCase only refers to the case and the link, so it is made for this one call and must
    // not outlive them.
    lines.push_back(textRow(validationLinkColumns(), LinkOfCase{validated, link}));
  }
  return lines;
}
