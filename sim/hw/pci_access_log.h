// The record of what the controller's PCI I/O protocol was asked to do:
// every call in order (when detailed logging is on), totals per operation
// (always), and injected faults that fail or drop chosen calls.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "efi/efi.h"
#include "efi/protocols/pci_io.h"

namespace sim {

// One value per member of EFI_PCI_IO_PROTOCOL that the caller can call.
enum class PciOp : uint8_t {
  PollMem,
  PollIo,
  MemRead,
  MemWrite,
  IoRead,
  IoWrite,
  PciRead,
  PciWrite,
  CopyMem,
  Map,
  Unmap,
  AllocateBuffer,
  FreeBuffer,
  Flush,
  GetLocation,
  Attributes,
  GetBarAttributes,
  SetBarAttributes,
};
inline constexpr size_t kPciOpCount = static_cast<size_t>(PciOp::SetBarAttributes) + 1;
const char* PciOpName(PciOp op);

// What became of a call.
enum class PciOutcome : uint8_t {
  Done,        // performed on the device
  Rejected,    // bad argument: an error status, nothing done
  NotDecoded,  // decoding off: the cycle went out but the device ignored it
               // (reads all ones, writes lost), EFI_SUCCESS
  Failed,      // injected fault: EFI_DEVICE_ERROR, nothing done
  Dropped,     // injected fault: EFI_SUCCESS, nothing done (reads untouched)
};
const char* PciOutcomeName(PciOutcome outcome);

struct PciAccess {
  PciOp op = PciOp::MemRead;
  EFI_PCI_IO_PROTOCOL_WIDTH width = EfiPciIoWidthUint8;
  uint8_t bar = 0;          // Mem/Io/Poll: the BAR; CopyMem: the destination BAR
  uint64_t address = 0;     // offset in the BAR (or absolute for pass-through);
                            // Pci: config offset; CopyMem: destination offset;
                            // Attributes: the attributes argument
  uint64_t count = 0;       // units; Attributes: the operation
  uint8_t srcBar = 0;       // CopyMem only
  uint64_t srcAddress = 0;  // CopyMem only
  EFI_STATUS status = EFI_SUCCESS;
  PciOutcome outcome = PciOutcome::Done;
  // The bytes written, or the bytes read as the caller got them, when data
  // capture is on (Fill writes: the one unit).
  std::vector<uint8_t> data;
};

struct PciOpCounter {
  uint64_t calls = 0;   // every call, whatever its outcome
  uint64_t bytes = 0;   // bytes moved by calls that reached the device
  uint64_t errors = 0;  // calls that returned an error status
};

enum class FaultAction : uint8_t { Fail, Drop };

// Matches calls of `op` (any op when empty). `nth` is 1-based and counts
// matching calls from the moment the fault is armed; 0 means every matching
// call. A fault applies after the arguments were found valid.
struct PciFault {
  std::optional<PciOp> op = std::nullopt;
  uint64_t nth = 0;
  FaultAction action = FaultAction::Fail;
};

class PciAccessLog {
 public:
  // Detailed entries (on by default). Off: counters only, no allocation.
  void SetDetailed(bool on) { detailed_ = on; }
  bool Detailed() const { return detailed_; }
  // Data bytes in entries (off by default).
  void SetCaptureData(bool on) { captureData_ = on; }
  bool CaptureData() const { return captureData_; }

  const std::vector<PciAccess>& Entries() const { return entries_; }
  const PciOpCounter& Counter(PciOp op) const { return counters_[static_cast<size_t>(op)]; }
  uint64_t TotalCalls() const;
  uint64_t TotalBytes() const;
  // Forgets entries and counters (not the faults).
  void Clear();

  void InjectFault(PciFault fault);
  void ClearFaults() { faults_.clear(); }

  // Used by the controller.
  // Counts the call against the armed faults; returns the action of the
  // first that fires.
  std::optional<FaultAction> TakeFault(PciOp op);
  void Record(PciAccess&& access, uint64_t bytesMoved);

 private:
  struct Armed {
    PciFault fault;
    uint64_t seen = 0;
  };
  bool detailed_ = true;
  bool captureData_ = false;
  std::vector<PciAccess> entries_;
  std::array<PciOpCounter, kPciOpCount> counters_{};
  std::vector<Armed> faults_;
};

std::string Describe(const PciAccess& access);

}  // namespace sim
