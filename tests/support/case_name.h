// Readable names for parameterized cases.
//
// Without a name generator GoogleTest numbers the cases of a suite, and a
// failure or a CTest listing can only show the parameter as raw bytes. Every
// INSTANTIATE_TEST_SUITE_P passes one of these (or a lambda built on
// caseIdentifier / caseParts), so that a case is named by what it tests.
// Names must stay unique within a suite: GoogleTest refuses duplicates.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

// `text` as a test-name part: letters and digits kept, every other run of
// characters one underscore, none at either end ("one/one adds" ->
// "one_one_adds").
inline std::string caseIdentifier(std::string_view text) {
  std::string name;
  bool gap = false;
  for (char c : text) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!word) {
      gap = !name.empty();
      continue;
    }
    if (gap) name += '_';
    gap = false;
    name += c;
  }
  return name.empty() ? std::string("unnamed") : name;
}

// Words and numbers joined by underscores, a minus sign as "m" and a decimal
// point as "p" ("rho", 1.43, "scale", -2 -> "rho_1p43_scale_m2").
template <typename... Parts>
std::string caseParts(const Parts&... parts) {
  std::string name;
  auto append = [&name](const auto& part) {
    std::ostringstream text;
    text << part;
    if (!name.empty()) name += '_';
    for (char c : text.str()) name += c == '-' ? 'm' : c == '.' ? 'p' : c == '+' ? 'P' : c;
  };
  (append(parts), ...);
  return caseIdentifier(name);
}

// The generator for cases that carry their own `name`.
struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return caseIdentifier(info.param.name);
  }
};
