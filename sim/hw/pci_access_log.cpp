// The PCI I/O access log: entries, counters and armed faults.
#include "sim/hw/pci_access_log.h"

#include <cstdio>

namespace sim {

// Turns operations and outcomes into text, keeps a counter per operation plus an optional list of
// detailed entries, and decides which injected faults fire. A caller asks TakeFault before doing
// the work and hands the finished access to Record afterwards, so counters and entries describe
// what became of the call. Clear resets what Record gathered but leaves the armed faults and their
// counts alone.
const char* PciOpName(PciOp op) {
  // Indexed by the PciOp value, so the names must stay in the enum's order.
  static constexpr const char* kNames[kPciOpCount] = {
      "PollMem",    "PollIo",           "Mem.Read",        "Mem.Write", "Io.Read",
      "Io.Write",   "Pci.Read",         "Pci.Write",       "CopyMem",   "Map",
      "Unmap",      "AllocateBuffer",   "FreeBuffer",      "Flush",     "GetLocation",
      "Attributes", "GetBarAttributes", "SetBarAttributes"};
  const auto index = static_cast<size_t>(op);
  return index < kPciOpCount ? kNames[index] : "?";
}

const char* PciOutcomeName(PciOutcome outcome) {
  switch (outcome) {
    case PciOutcome::Done: return "done";
    case PciOutcome::Rejected: return "rejected";
    case PciOutcome::NotDecoded: return "not decoded";
    case PciOutcome::Failed: return "failed";
    case PciOutcome::Dropped: return "dropped";
  }
  return "?";
}

uint64_t PciAccessLog::TotalCalls() const {
  uint64_t total = 0;
  for (const PciOpCounter& c : counters_) total += c.calls;
  return total;
}

uint64_t PciAccessLog::TotalBytes() const {
  uint64_t total = 0;
  for (const PciOpCounter& c : counters_) total += c.bytes;
  return total;
}

void PciAccessLog::Clear() {
  entries_.clear();
  counters_ = {};
}

void PciAccessLog::InjectFault(PciFault fault) { faults_.push_back({fault, 0}); }

std::optional<FaultAction> PciAccessLog::TakeFault(PciOp op) {
  std::optional<FaultAction> action;
  for (Armed& armed : faults_) {
    if (armed.fault.op && *armed.fault.op != op) continue;
    // A matching fault counts the call even after an earlier one has been picked. With faults
    // armed for calls 1 and 2 of one operation, the second stands at 1 after the first call and
    // fires on the next.
    ++armed.seen;
    const bool fires = armed.fault.nth == 0 || armed.seen == armed.fault.nth;
    if (fires && !action) action = armed.fault.action;
  }
  return action;
}

void PciAccessLog::Record(PciAccess&& access, uint64_t bytesMoved) {
  PciOpCounter& counter = counters_[static_cast<size_t>(access.op)];
  ++counter.calls;
  counter.bytes += bytesMoved;
  if ((access.status & EFI_ERROR_BIT) != 0) ++counter.errors;
  // The move comes last because the counter lines above still read access.
  if (detailed_) entries_.push_back(std::move(access));
}

std::string Describe(const PciAccess& a) {
  // snprintf cuts longer text to 199 characters plus the terminator.
  char text[200];
  if (a.op == PciOp::CopyMem) {
    std::snprintf(text, sizeof text, "CopyMem w%u bar%u:0x%llx <- bar%u:0x%llx x%llu status 0x%llx %s",
                  static_cast<unsigned>(a.width), a.bar, static_cast<unsigned long long>(a.address), a.srcBar,
                  static_cast<unsigned long long>(a.srcAddress), static_cast<unsigned long long>(a.count),
                  static_cast<unsigned long long>(a.status), PciOutcomeName(a.outcome));
  } else {
    std::snprintf(text, sizeof text, "%s w%u bar%u:0x%llx x%llu status 0x%llx %s", PciOpName(a.op),
                  static_cast<unsigned>(a.width), a.bar, static_cast<unsigned long long>(a.address),
                  static_cast<unsigned long long>(a.count), static_cast<unsigned long long>(a.status),
                  PciOutcomeName(a.outcome));
  }
  return text;
}

}  // namespace sim
