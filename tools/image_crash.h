// A driver image given with --driver runs in the tool's process, as the
// simulated firmware's code does. An image made for real firmware may do
// what no process may: LegacyBiosProvider.efi, for one, probes QEMU's debug
// port with an IN instruction. When the image's own code faults, the tool
// does not die of it unexplained: one line names the image, the fault and
// where in the image it happened (exit status 1), with the JSON of what was
// known before when --json asked for it. A fault outside the image is the
// tool's own, and takes its ordinary course.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lvtool {

// Watches [base, base + size), the image `shown` was loaded at.
void WatchImageCrashes(uintptr_t base, size_t size, const std::string& shown);

// The JSON to print when the image crashes, as printed (JsonText), with
// `marker` where the crash's description goes (inside JSON strings);
// empty: none.
void SetCrashJson(const std::string& json, const std::string& marker);

}  // namespace lvtool
