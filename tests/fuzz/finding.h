// What a fuzz target does when it sees a rule broken: it says which rule
// and stops the process, so that libFuzzer keeps the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "sim/firmware/platform.h"

namespace fuzz {

[[noreturn]] inline void Finding(const std::string& what) {
  std::fprintf(stderr, "==FINDING== %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void Require(bool holds, const std::string& what) {
  if (!holds) {
    Finding(what);
  }
}

// Every violation the simulated platform recorded (leaks, bad frees,
// services called at the wrong TPL, controller rule breaks) is a finding.
inline void RequireNoViolations(sim::Platform& platform, const std::string& when) {
  const std::vector<std::string>& failures = platform.checker().Failures();
  if (failures.empty()) {
    return;
  }
  std::ostringstream text;
  text << failures.size() << " platform violation(s) " << when << ":";
  for (const std::string& failure : failures) {
    text << "\n  " << failure;
  }
  Finding(text.str());
}

template <typename T>
std::string Hex(T value) {
  std::ostringstream text;
  text << "0x" << std::hex << static_cast<unsigned long long>(value);
  return text.str();
}

}  // namespace fuzz
