#pragma once
// A value, or the refusal that stands in its place: how the sweep, the results, the programs and
// the validator say that something cannot be done. Each program turns a refusal's kind into its
// exit status in one place; the reasons are the lines it prints, each naming the file, key or
// argument and the value at fault.
//
// Usage:
//   Checked<ResumePlan> plan = planResume(...);
//   if (!plan) return plan.refusal();      // hand it up unchanged
//   use(*plan);
//   return refuse(Failure::io, "test_db.txt: cannot read it (No such file or directory)");

#include <cassert>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// What kind of failure: it decides the exit status.
enum class Failure {
  refused,      // an argument, config.txt or a file to continue cannot be used; nothing started
  io,           // a file or the folder could not be created, read, written or locked
  outOfMemory,  // an allocation failed
};

struct Refusal {
  Failure kind = Failure::refused;
  std::vector<std::string> reasons;  // one line each, in the order they were found
};

inline Refusal refuse(Failure kind, std::string reason) {
  return Refusal{kind, {std::move(reason)}};
}

// The reasons of `refusal` followed by `line`: what a caller adds about what the refusal means
// for it, such as that nothing was run.
inline Refusal followedBy(Refusal refusal, std::string line) {
  refusal.reasons.push_back(std::move(line));
  return refusal;
}

// The same refusal with another kind: a caller knows better what a failure below it means, such
// as a store that cannot be opened being a refused resume rather than a failed read.
inline Refusal asKind(Refusal refusal, Failure kind) {
  refusal.kind = kind;
  return refusal;
}

// The reasons as the programs print them: one line each.
inline void writeReasons(std::ostream& out, const Refusal& refusal) {
  for (const std::string& reason : refusal.reasons) out << reason << std::endl;
}

// Nothing but success or a refusal: Checked<> .
struct Done {};

template <class T = Done>
class [[nodiscard]] Checked {
 public:
  Checked() requires std::is_same_v<T, Done> : state_(Done{}) {}
  Checked(T value) : state_(std::move(value)) {}  // NOLINT: a value is a success
  Checked(Refusal refusal) : state_(std::move(refusal)) {}  // NOLINT: and a refusal is not

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& operator*() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& operator*() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  // Moved out, not referred to: a value taken from a temporary outlives it, as in
  // `for (const CaseRecord& c : *store.cases())`.
  T operator*() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T* operator->() { return &**this; }
  const T* operator->() const { return &**this; }

  const Refusal& refusal() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  Refusal refusal() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, Refusal> state_;
};
