// The simulated platform firmware: the system table, boot and runtime
// services, the protocol database, task priority, variables, console,
// status codes, the display hook and the Legacy BIOS protocol.
//
// One Platform exists at a time (the UEFI services are plain function
// pointers without a context, so they reach it through Platform::Current()).
// It is stricter than most real firmware: every rule violation that real
// firmware would ASSERT on, or silently corrupt memory for, is recorded in
// the Checker, and the test fixtures fail on any recorded violation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "efi/efi.h"

namespace sim {

// Platform-rule violations seen so far. Never throws: violations are
// recorded, the service returns what real firmware would, and the test
// decides.
class Checker {
 public:
  void Fail(std::string what);
  const std::vector<std::string>& Failures() const { return failures_; }
  void Clear() { failures_.clear(); }

 private:
  std::vector<std::string> failures_;
};

// Moments at which a timer interrupt could land and run an event
// notification: inside an allocation, a PCI I/O access, a BIOS call.
enum class InterruptPoint { Allocation, PciIo, Int86 };

struct AllocationRecord {
  uint64_t address = 0;
  uint64_t size = 0;        // bytes (pages x 4096 for page allocations)
  EFI_MEMORY_TYPE type = EfiBootServicesData;
  bool pages = false;
  std::string owner;
  uint64_t serial = 0;      // 1 for the first allocation of the platform
};

// Pool and pages, with fault injection and poison.
class Memory {
 public:
  static constexpr uint8_t kPoolPoison = 0xAF;
  // Identity-mapped real-mode memory that page allocations below 1 MiB come
  // from: [kLowBase, kLowEnd). kConventionalEnd ends the allocatable part;
  // above it lie the VGA window and the option ROM area.
  static constexpr uint64_t kLowBase = 0x10000;
  static constexpr uint64_t kConventionalEnd = 0xA0000;
  static constexpr uint64_t kLowEnd = 0x100000;

  // Fault injection; serial numbers count every allocation call
  // (AllocatePool and AllocatePages) since the platform started.
  void FailNth(uint64_t serial);         // that one call fails
  void FailFrom(uint64_t serial);        // that call and every later one
  void FailSize(uint64_t bytes);         // every pool allocation of this size
  void ClearFaults();
  uint64_t AllocationCount() const;      // serial of the last call made

  void SetOwner(std::string owner);      // labels later allocations
  std::vector<AllocationRecord> Live() const;
  bool IsLive(const void* address) const;

  // Host pointer for a real-mode linear address range, or nullptr when the
  // range is not wholly inside identity-mapped low memory.
  static uint8_t* Low(uint64_t linear, uint64_t length = 1);
};

// Who has what open, as OpenProtocolInformation reports it.
struct OpenRecord {
  EFI_HANDLE agent = nullptr;
  EFI_HANDLE controller = nullptr;
  uint32_t attributes = 0;
  uint32_t openCount = 0;
};

class ProtocolDb {
 public:
  bool HandleExists(EFI_HANDLE handle) const;
  std::vector<EFI_HANDLE> Handles() const;
  std::vector<EFI_GUID> ProtocolsOn(EFI_HANDLE handle) const;
  void* InterfaceOf(EFI_HANDLE handle, const EFI_GUID& guid) const;  // nullptr if absent
  std::vector<OpenRecord> OpenRecords(EFI_HANDLE handle, const EFI_GUID& guid) const;
  EFI_HANDLE NewHandle(const std::string& name);  // an empty handle (image handles)
};

class Tpl {
 public:
  EFI_TPL Current() const;
  // Runs `notify` as an event notification at `notifyTpl` when the `nth`
  // (1-based, counted from this call) occurrence of `point` is reached. As
  // on real firmware it runs at once only when the current TPL is below
  // `notifyTpl`; otherwise it is held pending until RestoreTPL drops below.
  void ScheduleAt(InterruptPoint point, uint64_t nth, EFI_TPL notifyTpl, std::function<void()> notify);
  // Called by the platform's own services at their interrupt points.
  void Reach(InterruptPoint point);
};

class Variables {
 public:
  void Set(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes, std::vector<uint8_t> data);
  void Remove(const std::u16string& name, const EFI_GUID& guid);
};

struct TextMode {
  uint32_t columns = 80;
  uint32_t rows = 25;
  bool queryFails = false;
};

// The system table's ConOut.
class Console {
 public:
  void SetModes(std::vector<TextMode> modes);  // also sets MaxMode to the count
  void SetMaxMode(int32_t maxMode);            // overrides, e.g. 0 or negative
  const std::vector<UINTN>& SetModeCalls() const;
  const std::vector<UINTN>& QueryModeCalls() const;
};

struct StatusCodeReport {
  uint32_t type = 0;
  uint32_t value = 0;
  uint32_t instance = 0;
  EFI_GUID callerId{};
  std::vector<uint8_t> data;  // the whole EFI_STATUS_CODE_DATA record, header included; empty for none
};

class StatusCodes {
 public:
  void SetPresent(bool present);  // install or uninstall the runtime protocol
  const std::vector<StatusCodeReport>& Reports() const;
  void Clear();
};

// The platform's display hook protocol.
class DisplayHook {
 public:
  static constexpr uint64_t kCellValue = 0x4C4C454356444948ull;  // what FillCell writes
  void SetPresent(bool present);
  const std::vector<void*>& Calls() const;  // cell addresses passed in
};

// The video BIOS behind Int86(0x10): the built-in one, a real option ROM
// under emulation, or a test's scripted one.
class VideoBios {
 public:
  virtual ~VideoBios() = default;
  virtual void Int10(EFI_IA32_REGISTER_SET& regs) = 0;
};

// The CSM's Legacy BIOS protocol.
class LegacyBios {
 public:
  void SetPresent(bool present);
  void SetVideoBios(VideoBios* bios);  // not owned
  EFI_LEGACY_BIOS_PROTOCOL* Protocol();
};

struct PlatformOptions {
  bool legacyBios = true;     // install the Legacy BIOS protocol
  bool statusCodes = true;    // install the Status Code Runtime protocol
  bool displayHook = true;    // install the display hook protocol
  bool vbeEnabled = true;     // byte 6 of the setup variable "System"
};

class Platform {
 public:
  explicit Platform(PlatformOptions options = {});
  ~Platform();  // records leaks and other end-of-life violations
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  static Platform& Current();

  EFI_SYSTEM_TABLE* SystemTable();
  EFI_BOOT_SERVICES* BootServices();
  EFI_RUNTIME_SERVICES* RuntimeServices();

  Checker& checker();
  Memory& memory();
  ProtocolDb& protocols();
  Tpl& tpl();
  Variables& variables();
  Console& console();
  StatusCodes& statusCodes();
  DisplayHook& displayHook();
  LegacyBios& legacyBios();

  // End-of-test checks (leaks, TPL not back at TPL_APPLICATION); also run by
  // the destructor. Returns the failures recorded in all.
  const std::vector<std::string>& Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sim
