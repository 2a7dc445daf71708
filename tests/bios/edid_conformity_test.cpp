// The monitors of the shipped profiles, as the profile loader generates
// their EDIDs, pass Debian's edid-decode --check: a generated EDID is one
// a real EDID tool accepts (sRGB signalled for the sRGB chromaticities,
// range limits that cover every timing listed). The one profile whose
// monitor has a wrong checksum on purpose fails on that and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "sim/bios/profile_loader.h"

namespace {

namespace fs = std::filesystem;

// What `edid-decode --check FILE` prints, standard error included, and its
// exit status.
std::pair<int, std::string> EdidDecodeCheck(const fs::path& file) {
  std::string command = std::string(EDID_DECODE) + " --check '" + file.string() + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) {
    out.append(buffer, got);
  }
  int status = pclose(pipe.release());
  return {WEXITSTATUS(status), out};
}

std::string GeneratedKind(const fs::path& profile) {
  std::ifstream in(profile);
  nlohmann::json json = nlohmann::json::parse(in);
  return json["edid"].value("kind", "");
}

TEST(GeneratedEdid, EveryShippedMonitorPassesEdidDecodeCheck) {
  ASSERT_TRUE(fs::exists(EDID_DECODE)) << EDID_DECODE << " is missing (Debian's edid-decode; make deps installs it)";
  size_t checked = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(PROFILES_DIR)) {
    if (entry.path().extension() != ".json" || GeneratedKind(entry.path()) != "generated") {
      continue;
    }
    SCOPED_TRACE(entry.path().filename().string());
    sim::CardProfile card = sim::LoadProfile(entry.path());
    ASSERT_FALSE(card.edid.empty());
    fs::path file = fs::path(::testing::TempDir()) / ("edid-" + std::to_string(getpid()) + ".bin");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(card.edid.data()), static_cast<std::streamsize>(card.edid.size()));
    auto [status, report] = EdidDecodeCheck(file);
    fs::remove(file);
    if (entry.path().stem() == "bad-edid-checksum") {
      EXPECT_NE(status, 0);
      EXPECT_NE(report.find("Invalid checksum"), std::string::npos) << report;
      // Its only failure: the list before "EDID conformity" holds one item.
      size_t failures = report.find("Failures:");
      ASSERT_NE(failures, std::string::npos) << report;
      std::istringstream listed(report.substr(failures, report.find("EDID conformity") - failures));
      size_t items = 0;
      for (std::string line; std::getline(listed, line);) {
        items += line.rfind("  ", 0) == 0 ? 1 : 0;
      }
      EXPECT_EQ(items, 1u) << report;
    } else {
      EXPECT_EQ(status, 0) << report;
      EXPECT_NE(report.find("EDID conformity: PASS"), std::string::npos) << report;
      EXPECT_EQ(report.find("Warnings:"), std::string::npos) << report;
    }
    ++checked;
  }
  EXPECT_GE(checked, 6u);
}

}  // namespace
