#pragma once
// Tables of test cases that carry a `name`: a parameterised test over one shows the name, in its
// test names (and so in ctest's list) and in its failure messages, instead of the case's bytes.
//
// A test file brings the printer in with `using namedCases::PrintTo;` in the namespace of its
// case structs, where the test framework's lookup finds it, and names its instances with
// namedCases::caseName.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace namedCases {

template <typename Case>
concept NamedCase = requires(const Case& tested) { std::string(tested.name); };

template <NamedCase Case>
void PrintTo(const Case& tested, std::ostream* out) {
  *out << tested.name;
}

// The name generator for INSTANTIATE_TEST_SUITE_P.
inline constexpr auto caseName = []<NamedCase Case>(const testing::TestParamInfo<Case>& info) {
  return std::string(info.param.name);
};

}  // namespace namedCases
