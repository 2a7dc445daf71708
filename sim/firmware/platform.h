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

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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
  // Removes the failures that contain `needle` and returns how many there
  // were: for tests that provoke a violation on purpose.
  size_t Take(std::string_view needle);

 private:
  std::vector<std::string> failures_;
};

// Moments at which a timer interrupt could land and run an event
// notification: inside an allocation, a PCI I/O access, a BIOS call.
enum class InterruptPoint { Allocation, PciIo, Int86 };

class Tpl {
 public:
  explicit Tpl(Checker& checker) : checker_(checker) {}
  EFI_TPL Current() const { return current_; }
  // Runs `notify` as an event notification at `notifyTpl` when the `nth`
  // (1-based, counted from this call) occurrence of `point` is reached. As
  // on real firmware it runs at once only when the current TPL is below
  // `notifyTpl`; otherwise it is held pending until RestoreTPL drops below.
  void ScheduleAt(InterruptPoint point, uint64_t nth, EFI_TPL notifyTpl, std::function<void()> notify);
  // Called by the platform's own services at their interrupt points.
  void Reach(InterruptPoint point);
  // Signals a notification now (what SignalEvent does): runs at once when
  // the current TPL is below `notifyTpl`, else pending.
  void Signal(EFI_TPL notifyTpl, std::function<void()> notify);
  size_t PendingCount() const { return pending_.size(); }
  size_t ScheduledCount() const { return scheduled_.size(); }

  // The services.
  EFI_TPL Raise(EFI_TPL newTpl);
  void Restore(EFI_TPL oldTpl);
  // Records a violation when `service` is called above `maxTpl`.
  void Require(EFI_TPL maxTpl, const char* service);

 private:
  struct Scheduled {
    InterruptPoint point;
    uint64_t remaining;
    EFI_TPL tpl;
    std::function<void()> notify;
  };
  struct Pending {
    EFI_TPL tpl;
    std::function<void()> notify;
  };
  void Dispatch();
  void Run(Pending pending);

  Checker& checker_;
  EFI_TPL current_ = TPL_APPLICATION;
  std::vector<Scheduled> scheduled_;
  std::deque<Pending> pending_;  // in signal order
};

struct AllocationRecord {
  uint64_t address = 0;
  uint64_t size = 0;  // bytes (pages x 4096 for page allocations)
  EFI_MEMORY_TYPE type = EfiBootServicesData;
  bool pages = false;
  std::string owner;
  uint64_t serial = 0;  // 1 for the first allocation of the platform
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
  // The largest single allocation the simulated machine grants.
  static constexpr uint64_t kMaxAllocation = 1ull << 30;
  // Pool blocks are aligned as firmware pool is (at least 8 bytes).
  static constexpr size_t kPoolAlignment = 16;

  Memory(Checker& checker, Tpl& tpl);
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  // Fault injection; serial numbers count every allocation call
  // (AllocatePool and AllocatePages) since the platform started.
  void FailNth(uint64_t serial);   // that one call fails
  void FailFrom(uint64_t serial);  // that call and every later one
  void FailSize(uint64_t bytes);   // every pool allocation of this size
  void ClearFaults();
  uint64_t AllocationCount() const { return serial_; }  // serial of the last call made

  void SetOwner(std::string owner);  // labels later allocations
  std::vector<AllocationRecord> Live() const;
  bool IsLive(const void* address) const;
  // Where an address lies: inside a live allocation, inside one that was
  // released (and not handed out again since), or in memory the platform
  // never allocated (statics, the stack, the host's own heap).
  enum class Region { Live, Released, NotAllocated };
  Region RegionOf(const void* address) const;

  // Host pointer for a real-mode linear address range, or nullptr when the
  // range is not wholly inside identity-mapped low memory.
  static uint8_t* Low(uint64_t linear, uint64_t length = 1);

  // The services.
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer);
  EFI_STATUS FreePool(void* buffer);
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE allocateType, EFI_MEMORY_TYPE type, UINTN pages,
                           EFI_PHYSICAL_ADDRESS* memory);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);

  // Records every live allocation as a leak.
  void ReportLeaks();

  // Memory the platform keeps for itself, as a CSM keeps its data areas and
  // the pools of its POST memory manager out of the firmware's memory map:
  // never handed out, no one's allocation (not live, not a leak), held
  // until the platform ends or Unreserve. ReserveLow takes the pages of
  // real-mode memory that [address, address + bytes) touches; a page the
  // platform already keeps stays kept (shared); false when an allocation
  // holds one of them (the free ones are kept all the same).
  bool ReserveLow(uint64_t address, uint64_t bytes, const std::string& owner);
  // Host memory below 4 GiB at its own address, page aligned; 0 when none
  // can be had.
  uint64_t ReserveBelow4G(uint64_t bytes, const std::string& owner);
  void Unreserve(uint64_t address);

 private:
  enum class Backing { Heap, Mapped32, Low };
  struct Block {
    AllocationRecord record;
    Backing backing = Backing::Heap;
    bool reserved = false;  // the platform's own
  };
  uint64_t NextSerial();
  bool Injected(uint64_t serial, bool pool, uint64_t bytes) const;
  bool ValidType(EFI_MEMORY_TYPE type, const char* service);
  bool TakePages(EFI_ALLOCATE_TYPE allocateType, uint64_t bytes, uint64_t requested, uint64_t* address,
                 Backing* backing);
  bool TakeLow(uint64_t bytes, uint64_t maxAddress, uint64_t* address) const;
  bool LowRangeFree(uint64_t address, uint64_t bytes) const;
  void Track(Block block);
  void Retire(uint64_t address);
  void Release(const Block& block);
  void ReportBadFree(const char* service, uint64_t address);

  Checker& checker_;
  Tpl& tpl_;
  uint64_t serial_ = 0;
  std::set<uint64_t> failNth_;
  uint64_t failFrom_ = 0;  // 0: off
  std::set<uint64_t> failSize_;
  std::string owner_;
  std::map<uint64_t, Block> live_;
  // Freed blocks: host memory is held back (poisoned) for a while so that a
  // second free of the same pointer is recognised rather than hitting a new
  // block at the same address.
  std::map<uint64_t, AllocationRecord> freed_;
  std::deque<Block> quarantine_;
  uint64_t quarantineBytes_ = 0;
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
  struct Pair {
    EFI_GUID* guid;
    void* interface;
  };

  ProtocolDb(Checker& checker, Tpl& tpl, Memory& memory);

  bool HandleExists(EFI_HANDLE handle) const;
  std::vector<EFI_HANDLE> Handles() const;  // in creation order
  std::vector<EFI_GUID> ProtocolsOn(EFI_HANDLE handle) const;
  void* InterfaceOf(EFI_HANDLE handle, const EFI_GUID& guid) const;  // nullptr if absent
  std::vector<OpenRecord> OpenRecords(EFI_HANDLE handle, const EFI_GUID& guid) const;
  EFI_HANDLE NewHandle(const std::string& name);  // an empty handle (image handles)
  std::string NameOf(EFI_HANDLE handle) const;    // for messages
  void SetName(EFI_HANDLE handle, std::string name);
  EFI_HANDLE FirmwareHandle() const { return firmware_; }  // agent of HandleProtocol

  // The services (UEFI semantics; null pointers as the caller passed them).
  EFI_STATUS Install(EFI_HANDLE* handle, EFI_GUID* guid, EFI_INTERFACE_TYPE type, void* interface);
  EFI_STATUS InstallMultiple(EFI_HANDLE* handle, std::span<const Pair> pairs);
  EFI_STATUS Reinstall(EFI_HANDLE handle, EFI_GUID* guid, void* oldInterface, void* newInterface);
  EFI_STATUS Uninstall(EFI_HANDLE handle, EFI_GUID* guid, void* interface);
  EFI_STATUS UninstallMultiple(EFI_HANDLE handle, std::span<const Pair> pairs);
  EFI_STATUS HandleProtocol(EFI_HANDLE handle, EFI_GUID* guid, void** interface);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE type, EFI_GUID* guid, void* key, UINTN* bufferSize,
                          EFI_HANDLE* buffer);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, EFI_GUID* guid, void* key, UINTN* count,
                                EFI_HANDLE** buffer);
  EFI_STATUS LocateProtocol(EFI_GUID* guid, void* registration, void** interface);
  EFI_STATUS LocateDevicePath(EFI_GUID* guid, EFI_DEVICE_PATH_PROTOCOL** path, EFI_HANDLE* device);
  EFI_STATUS OpenProtocol(EFI_HANDLE handle, EFI_GUID* guid, void** interface, EFI_HANDLE agent, EFI_HANDLE controller,
                          UINT32 attributes);
  EFI_STATUS CloseProtocol(EFI_HANDLE handle, EFI_GUID* guid, EFI_HANDLE agent, EFI_HANDLE controller);
  EFI_STATUS OpenProtocolInformation(EFI_HANDLE handle, EFI_GUID* guid, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries,
                                     UINTN* count);
  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** guids, UINTN* count);
  EFI_STATUS ConnectController(EFI_HANDLE controller, EFI_HANDLE* drivers, EFI_DEVICE_PATH_PROTOCOL* remaining,
                               BOOLEAN recursive);
  EFI_STATUS DisconnectController(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child);

 private:
  struct Interface {
    const EFI_GUID* guid;  // into guids_
    void* interface;
    std::vector<OpenRecord> opens;
  };
  struct HandleData {
    uint64_t id = 0;
    std::string name;
    bool alive = true;
    std::vector<Interface> interfaces;
  };

  HandleData* Find(EFI_HANDLE handle) const;
  Interface* FindInterface(EFI_HANDLE handle, const EFI_GUID& guid) const;
  const EFI_GUID* Intern(const EFI_GUID& guid);
  EFI_HANDLE Create(std::string name);
  void Destroy(HandleData* data);
  std::vector<EFI_HANDLE> Matching(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid) const;
  bool DevicePathInstalled(const EFI_DEVICE_PATH_PROTOCOL* path) const;
  EFI_STATUS InstallOne(EFI_HANDLE* handle, EFI_GUID* guid, void* interface);
  EFI_STATUS UninstallOne(EFI_HANDLE handle, EFI_GUID* guid, void* interface, bool destroyIfEmpty);
  EFI_STATUS ReleaseHolders(EFI_HANDLE handle, const EFI_GUID& guid);
  EFI_STATUS OpenChecked(EFI_HANDLE handle, const EFI_GUID& guid, void** interface, EFI_HANDLE agent,
                         EFI_HANDLE controller, UINT32 attributes);
  EFI_STATUS TakeFromDrivers(EFI_HANDLE handle, const EFI_GUID& guid);
  std::vector<EFI_HANDLE> DriversOf(EFI_HANDLE controller) const;
  std::vector<EFI_HANDLE> ChildrenOf(EFI_HANDLE controller, EFI_HANDLE driver) const;
  EFI_STATUS StopDriver(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child);
  std::vector<EFI_DRIVER_BINDING_PROTOCOL*> BindingsByPriority(EFI_HANDLE* drivers) const;

  Checker& checker_;
  Tpl& tpl_;
  Memory& memory_;
  uint64_t nextId_ = 1;
  std::vector<std::unique_ptr<HandleData>> all_;  // never shrinks: handles are never reused
  std::unordered_map<EFI_HANDLE, HandleData*> live_;
  std::deque<EFI_GUID> guids_;  // stable storage for ProtocolsPerHandle
  EFI_HANDLE firmware_ = nullptr;
  int connectDepth_ = 0;  // recursive ConnectController through children
};

class Variables {
 public:
  explicit Variables(Tpl& tpl) : tpl_(tpl) {}
  void Set(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes, std::vector<uint8_t> data);
  void Remove(const std::u16string& name, const EFI_GUID& guid);
  const std::vector<std::u16string>& Reads() const { return reads_; }  // names GetVariable was asked for

  // The services.
  EFI_STATUS GetVariable(CHAR16* name, EFI_GUID* guid, UINT32* attributes, UINTN* dataSize, void* data);
  EFI_STATUS GetNextVariableName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid);
  EFI_STATUS SetVariable(CHAR16* name, EFI_GUID* guid, UINT32 attributes, UINTN dataSize, void* data);

 private:
  struct Key {
    std::u16string name;
    std::array<uint8_t, sizeof(EFI_GUID)> guid;
    auto operator<=>(const Key&) const = default;
  };
  struct Value {
    uint32_t attributes;
    std::vector<uint8_t> data;
  };
  static Key MakeKey(std::u16string name, const EFI_GUID& guid);

  Tpl& tpl_;
  std::map<Key, Value> store_;
  std::vector<std::u16string> reads_;
};

struct TextMode {
  uint32_t columns = 80;
  uint32_t rows = 25;
  bool queryFails = false;
};

// A console device behind ConOut, as a console splitter drives its
// devices: every mode change, string and clear is passed on. The device's
// answer to a mode change is what ConOut->SetMode returns; ConOut's own mode
// changes whatever the device answers.
class TextDevice {
 public:
  virtual ~TextDevice() = default;
  virtual EFI_STATUS SetMode(const TextMode& mode) = 0;
  virtual void OutputString(std::u16string_view text) = 0;
  virtual void ClearScreen() = 0;
};

// The system table's ConOut.
class Console {
 public:
  Console(Checker& checker, Tpl& tpl);
  void SetModes(std::vector<TextMode> modes);  // also sets MaxMode to the count
  void SetMaxMode(int32_t maxMode);            // overrides, e.g. 0 or negative
  const std::vector<UINTN>& SetModeCalls() const { return setModeCalls_; }
  const std::vector<UINTN>& QueryModeCalls() const { return queryModeCalls_; }
  const std::u16string& Output() const { return output_; }  // everything OutputString printed
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Protocol() { return &protocol_; }
  SIMPLE_TEXT_OUTPUT_MODE& Mode() { return mode_; }
  const std::vector<TextMode>& Modes() const { return modes_; }
  // The device behind ConOut (null: none); it must outlive its attachment.
  void Attach(TextDevice* device) { device_ = device; }

  // The services.
  EFI_STATUS QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN mode, UINTN* columns, UINTN* rows);
  EFI_STATUS SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN mode);
  EFI_STATUS OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* text);
  EFI_STATUS SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN attribute);
  EFI_STATUS ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self);
  EFI_STATUS SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN column, UINTN row);
  EFI_STATUS EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, BOOLEAN visible);

 private:
  bool Usable(UINTN mode) const;
  bool Ours(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const char* service);

  Checker& checker_;
  Tpl& tpl_;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL protocol_{};
  SIMPLE_TEXT_OUTPUT_MODE mode_{};
  std::vector<TextMode> modes_;
  TextDevice* device_ = nullptr;
  std::vector<UINTN> setModeCalls_;
  std::vector<UINTN> queryModeCalls_;
  std::u16string output_;
};

struct StatusCodeReport {
  uint32_t type = 0;
  uint32_t value = 0;
  uint32_t instance = 0;
  EFI_GUID callerId{};
  std::vector<uint8_t> data;  // the whole EFI_STATUS_CODE_DATA record, header included; empty for none
};

// A platform protocol that a test can take away and give back: installed on
// a handle of its own, as firmware components do.
class PlatformProtocol {
 public:
  PlatformProtocol(ProtocolDb& protocols, EFI_GUID& guid, void* interface, std::string name)
      : protocols_(protocols), guid_(guid), interface_(interface), name_(std::move(name)) {}
  void SetPresent(bool present);
  bool Present() const { return handle_ != nullptr; }
  EFI_HANDLE Handle() const { return handle_; }

 private:
  ProtocolDb& protocols_;
  EFI_GUID& guid_;
  void* interface_;
  std::string name_;
  EFI_HANDLE handle_ = nullptr;
};

class StatusCodes {
 public:
  explicit StatusCodes(ProtocolDb& protocols);
  void SetPresent(bool present);  // install or uninstall the runtime protocol
  const std::vector<StatusCodeReport>& Reports() const { return reports_; }
  void Clear() { reports_.clear(); }
  EFI_STATUS_CODE_PROTOCOL* Protocol() { return &protocol_; }

  // The service.
  EFI_STATUS Report(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance, const EFI_GUID* callerId,
                    const EFI_STATUS_CODE_DATA* data);

 private:
  EFI_STATUS_CODE_PROTOCOL protocol_{};
  PlatformProtocol installed_;
  std::vector<StatusCodeReport> reports_;
};

// The platform's display hook protocol.
class DisplayHook {
 public:
  static constexpr uint64_t kCellValue = 0x4C4C454356444948ull;  // what FillCell writes
  explicit DisplayHook(ProtocolDb& protocols);
  void SetPresent(bool present);
  const std::vector<void*>& Calls() const { return calls_; }  // cell addresses passed in
  DISPLAY_HOOK_PROTOCOL* Protocol() { return &protocol_; }

  // The service.
  EFI_STATUS FillCell(void* cell);

 private:
  DISPLAY_HOOK_PROTOCOL protocol_{};
  PlatformProtocol installed_;
  std::vector<void*> calls_;
};

// The video BIOS behind Int86(0x10): the built-in one, a real option ROM
// under emulation, or a test's scripted one.
class VideoBios {
 public:
  virtual ~VideoBios() = default;
  virtual void Int10(EFI_IA32_REGISTER_SET& regs) = 0;
};

struct Int86Call {
  uint8_t vector = 0;
  EFI_IA32_REGISTER_SET in{};
  EFI_IA32_REGISTER_SET out{};
};

// What the CSM does with a controller's PCI option ROM: CheckPciRom and
// InstallPciRom. The machine plugs in the ROM handling of its hardware;
// without one both calls answer EFI_UNSUPPORTED (a CSM that knows of no
// option ROMs).
class PciRomBackEnd {
 public:
  virtual ~PciRomBackEnd() = default;
  virtual EFI_STATUS CheckPciRom(EFI_HANDLE pciHandle, void** romImage, UINTN* romSize, UINTN* flags) = 0;
  virtual EFI_STATUS InstallPciRom(EFI_HANDLE pciHandle, void** romImage, UINTN* flags, UINT8* diskStart,
                                   UINT8* diskEnd, void** romShadowAddress, UINT32* shadowedRomSize) = 0;
};

// The CSM's Legacy BIOS protocol.
class LegacyBios {
 public:
  LegacyBios(Checker& checker, Tpl& tpl, ProtocolDb& protocols);
  void SetPresent(bool present);
  void SetVideoBios(VideoBios* bios) { bios_ = bios; }  // not owned
  VideoBios* CurrentVideoBios() const { return bios_; }
  void SetPciRomBackEnd(PciRomBackEnd* backEnd) { roms_ = backEnd; }  // not owned
  EFI_LEGACY_BIOS_PROTOCOL* Protocol() { return &protocol_; }
  const std::vector<Int86Call>& Calls() const { return calls_; }  // every Int86, any vector
  void ClearCalls() { calls_.clear(); }

  // The services.
  BOOLEAN Int86(EFI_LEGACY_BIOS_PROTOCOL* self, UINT8 vector, EFI_IA32_REGISTER_SET* regs);
  EFI_STATUS CheckPciRom(EFI_LEGACY_BIOS_PROTOCOL* self, EFI_HANDLE pciHandle, void** romImage, UINTN* romSize,
                         UINTN* flags);
  EFI_STATUS InstallPciRom(EFI_LEGACY_BIOS_PROTOCOL* self, EFI_HANDLE pciHandle, void** romImage, UINTN* flags,
                           UINT8* diskStart, UINT8* diskEnd, void** romShadowAddress, UINT32* shadowedRomSize);

 private:
  Checker& checker_;
  Tpl& tpl_;
  EFI_LEGACY_BIOS_PROTOCOL protocol_{};
  PlatformProtocol installed_;
  VideoBios* bios_ = nullptr;
  PciRomBackEnd* roms_ = nullptr;
  std::vector<Int86Call> calls_;
};

struct PlatformOptions {
  bool legacyBios = true;   // install the Legacy BIOS protocol
  bool statusCodes = true;  // install the Status Code Runtime protocol
  bool displayHook = true;  // install the display hook protocol
  bool vbeEnabled = true;   // byte 6 of the setup variable "System"
};

class Platform {
 public:
  explicit Platform(PlatformOptions options = {});
  ~Platform();  // records leaks and other end-of-life violations
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  static Platform& Current();
  static Platform* CurrentOrNull();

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
  // the destructor. Returns the failures recorded in all. The checks run
  // once; later calls only return the failures.
  const std::vector<std::string>& Finish();

 private:
  struct State;
  void Start();  // the system table and the platform's own protocols
  std::unique_ptr<State> state_;
};

}  // namespace sim
