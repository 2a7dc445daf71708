/*
 * Captures benchmark results as they are reported and prints them afterwards as a Markdown table.
 * ReportRuns files each result under its benchmark name, and PrintTable rebuilds the same names
 * from case, build and cache state to find them again. BenchmarkName is thus the link between
 * registration and table: a name made any other way would leave its cell empty. RunWithTable sets
 * the order of the whole run.
 */
#include "bench/blt_table.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace bench {

double Result::Counter(const std::string& name) const {
  auto it = counters.find(name);
  return it == counters.end() ? 0 : it->second;
}

std::string BenchmarkName(const std::string& key, Build build, Caches caches) {
  return key + "/" + BuildKey(build) + "/" + CachesKey(caches);
}

void TableReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    Result result;
    // The adjusted time is in the run's own unit, so it is divided by that unit's multiplier: 2.5
    // ms / 1000 = 0.0025 s.
    result.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    for (const auto& [name, counter] : run.counters) result.counters[name] = counter.value;
    if (run.error_occurred) {
      result.error = run.error_message;
      errors_++;
    }
    // The function name alone is the key, because the full run name also carries suffixes such as
    // the iteration count, which Find does not know.
    Slot& slot = results_[run.run_name.function_name];
    if (run.run_type == Run::RT_Aggregate) {
      // Other aggregates, such as the mean and standard deviation, are dropped so that they cannot
      // pass for a measurement.
      if (run.aggregate_name == "median") slot.median = result;
    } else {
      slot.last = result;
    }
  }
}

// The median wins over the last plain run when there are repetitions. Null means that nothing was
// reported under this name, for example because a filter left it out.
const Result* TableReporter::Find(const std::string& key, Build build, Caches caches) const {
  auto it = results_.find(BenchmarkName(key, build, caches));
  if (it == results_.end()) return nullptr;
  const Slot& slot = it->second;
  return slot.median ? &*slot.median : slot.last ? &*slot.last : nullptr;
}

std::string FormatSeconds(double seconds) {
  char text[32];
  if (seconds < 1e-6) {
    std::snprintf(text, sizeof text, "%.0f ns", seconds * 1e9);
  } else if (seconds < 1e-3) {
    std::snprintf(text, sizeof text, "%.3g us", seconds * 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.3g ms", seconds * 1e3);
  }
  return text;
}

std::string FormatRatio(double ratio) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", ratio);
  return text;
}

// Averages within 0.05 of a whole number print as whole, so 12.04 gives 12 while 2.5 keeps its
// decimal.
std::string FormatCount(double count) {
  const double whole = std::round(count);
  if (std::fabs(count - whole) > 0.05) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", count);
    return text;
  }
  // Grouped by appending, digit by digit: GCC 12 at -O3 warns falsely
  // (-Wrestrict) about inserting into a string in place.
  const std::string digits = std::to_string(static_cast<long long>(whole));
  const size_t sign = digits[0] == '-' ? 1 : 0;
  std::string grouped = digits.substr(0, sign);
  for (size_t at = sign; at < digits.size(); at++) {
    // A comma goes in wherever a multiple of three digits remains. For 1234567 that is at
    // positions 1 and 4, giving 1,234,567; the sign is excluded so that no comma follows it.
    if (at > sign && (digits.size() - at) % 3 == 0) grouped += ',';
    grouped += digits[at];
  }
  return grouped;
}

void TableReporter::PrintTable(std::ostream& out) const {
  out << "\n" << MachineDescription() << "\n\n";
  out << "| Operation | Floor | Caches |";
  for (Build build : kBuilds) out << " " << BuildTitle(build) << " | x floor |";
  out << " PCI I/O calls | frame-buffer bytes |\n|---|---|---|";
  for (size_t i = 0; i < std::size(kBuilds); i++) out << "---:|---:|";
  out << "---:|---:|\n";
  for (const CaseInfo& info : cases_) {
    for (Caches caches : kCacheStates) {
      std::vector<const Result*> found;
      for (Build build : kBuilds) found.push_back(Find(info.key, build, caches));
      // Rows without any result are left out, so a filtered run prints a short table.
      if (std::all_of(found.begin(), found.end(), [](const Result* r) { return r == nullptr; })) continue;
      out << "| " << info.title << " | " << info.floor << " | " << CachesKey(caches) << " |";
      const Result* counted = nullptr;
      std::string differs;
      for (size_t i = 0; i < found.size(); i++) {
        const Result* r = found[i];
        // An empty cell means not run, while "error" means that the benchmark failed. Both fill
        // two columns to keep the row aligned.
        if (r == nullptr || !r->error.empty()) {
          out << " " << (r ? "error" : "") << " | |";
          continue;
        }
        out << " " << FormatSeconds(r->seconds) << " | " << FormatRatio(r->Counter("x_floor")) << " |";
        // The first build with a good result supplies the shared count columns. A later build that
        // deviates by more than 0.05 in calls or bytes has its call count appended in brackets.
        if (counted == nullptr) {
          counted = r;
        } else if (std::fabs(counted->Counter("pci_calls") - r->Counter("pci_calls")) > 0.05 ||
                   std::fabs(counted->Counter("fb_bytes") - r->Counter("fb_bytes")) > 0.05) {
          differs += std::string(" (") + BuildTitle(kBuilds[i]) + ": " + FormatCount(r->Counter("pci_calls")) + ")";
        }
      }
      if (counted != nullptr) {
        out << " " << FormatCount(counted->Counter("pci_calls")) << differs << " | "
            << FormatCount(counted->Counter("fb_bytes")) << " |";
      } else {
        out << " | |";
      }
      out << "\n";
    }
  }
}

std::string MachineDescription() {
  std::string model = "unknown processor";
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  std::ostringstream text;
  text << "Machine: " << model << ", " << sysconf(_SC_NPROCESSORS_ONLN) << " CPUs online";
  if (const size_t llc = LastLevelCacheBytes()) text << ", last-level cache " << (llc >> 20) << " MiB";
  return text.str();
}

// Initialize removes the flags it knows, so whatever is left is an error. The machine is released
// right after the run, while the image and the library's statics still exist, and the results
// outlive it in the reporter.
int RunWithTable(int argc, char** argv, TableReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  BltMachine::Release();
  reporter.PrintTable(std::cout);
  benchmark::Shutdown();
  return reporter.Errors() == 0 ? 0 : 1;
}

}  // namespace bench
