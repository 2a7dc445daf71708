// The platform as a whole: its parts, the system table, and the checks made
// when a test is over.
#include <cstdio>
#include <stdexcept>

#include "sim/firmware/internal.h"

namespace sim {

namespace {
// Not owning: it points at the Platform object the test holds.
Platform* current = nullptr;
// Not const, because the system table's FirmwareVendor is a plain CHAR16 pointer.
CHAR16 kVendor[] = u"Legacy Video Simulated Platform";
constexpr uint32_t kFirmwareRevision = 0x00010000;
}  // namespace

// Declaration order matters: members are built top to bottom and take references to earlier ones,
// so `checker` comes first and `protocols` precedes the parts that install into it. Destruction
// runs in reverse.
struct Platform::State {
  explicit State(PlatformOptions chosen) : options(chosen) {}

  PlatformOptions options;
  Checker checker;
  Tpl tpl{checker};
  Memory memory{checker, tpl};
  ProtocolDb protocols{checker, tpl, memory};
  Variables variables{tpl};
  Console console{checker, tpl};
  StatusCodes statusCodes{protocols};
  DisplayHook displayHook{protocols};
  LegacyBios legacyBios{checker, tpl, protocols};
  EFI_BOOT_SERVICES bootServices{};
  EFI_RUNTIME_SERVICES runtimeServices{};
  EFI_SYSTEM_TABLE systemTable{};
  bool finished = false;
};

Platform::Platform(PlatformOptions options) {
  if (current != nullptr) {
    throw std::logic_error("a simulated platform is already alive; only one may exist at a time");
  }
  // `current` is set only once State is built, so a throw in here leaves it null, but constructors
  // of the parts cannot use Current().
  state_ = std::make_unique<State>(options);
  current = this;
  try {
    Start();
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so without this reset
    // every later Platform would be refused.
    current = nullptr;
    throw;
  }
}

void Platform::Start() {
  State& s = *state_;
  const PlatformOptions& options = s.options;
  detail::FillBootServices(s.bootServices);
  detail::FillRuntimeServices(s.runtimeServices);

  // A null handle asks Install for a new one, which then serves as both console output and
  // standard error.
  EFI_HANDLE consoleHandle = nullptr;
  s.protocols.Install(&consoleHandle, &gEfiSimpleTextOutputProtocolGuid, EFI_NATIVE_INTERFACE, s.console.Protocol());
  s.protocols.SetName(consoleHandle, "console out");

  EFI_SYSTEM_TABLE& table = s.systemTable;
  table.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  table.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  table.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  table.FirmwareVendor = kVendor;
  table.FirmwareRevision = kFirmwareRevision;
  table.ConsoleOutHandle = consoleHandle;
  table.ConOut = s.console.Protocol();
  table.StandardErrorHandle = consoleHandle;
  table.StdErr = s.console.Protocol();
  table.RuntimeServices = &s.runtimeServices;
  table.BootServices = &s.bootServices;
  // A UEFI table header carries a CRC32 over the table, so the fields are all set before this
  // point.
  detail::SealTable(table.Hdr);

  // Every setup byte is zero except the VBE switch.
  std::vector<uint8_t> setup(SETUP_VARIABLE_SIZE, 0);
  setup[SETUP_VBE_ENABLE_OFFSET] = options.vbeEnabled ? 1 : 0;
  s.variables.Set(SETUP_VARIABLE_NAME, gSetupVariableGuid,
                  EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                  std::move(setup));

  s.legacyBios.SetPresent(options.legacyBios);
  s.statusCodes.SetPresent(options.statusCodes);
  s.displayHook.SetPresent(options.displayHook);
}

Platform::~Platform() {
  // Must precede the reset below, since the checks read the parts held in State.
  Finish();
  // Prints whatever is still in the Checker, even if a test already read it through Finish(); only
  // Take() or Clear() keeps an expected violation out of this output.
  for (const std::string& failure : state_->checker.Failures()) {
    std::fprintf(stderr, "sim platform: unreported violation: %s\n", failure.c_str());
  }
  state_.reset();
  current = nullptr;
}

Platform& Platform::Current() {
  if (current == nullptr) {
    throw std::logic_error("no simulated platform is alive");
  }
  return *current;
}

// For callers that may run with no platform alive, where Current() would throw.
Platform* Platform::CurrentOrNull() { return current; }

// The returned reference points into State and dies with the platform.
const std::vector<std::string>& Platform::Finish() {
  State& s = *state_;
  if (!s.finished) {
    s.finished = true;
    if (s.tpl.Current() != TPL_APPLICATION) {
      s.checker.Fail("TPL left at " + detail::TplText(s.tpl.Current()) + " at the end, not TPL_APPLICATION");
    }
    // Counts only notifications that were signalled and held back; a scheduled one whose interrupt
    // point never came is not a violation.
    if (s.tpl.PendingCount() != 0) {
      s.checker.Fail(std::to_string(s.tpl.PendingCount()) + " event notifications still pending at the end");
    }
    s.memory.ReportLeaks();
  }
  // Violations recorded after the first call are included too, as this is the live list.
  return s.checker.Failures();
}

// The pointers and references handed out from here on point into State and are valid until the
// platform is destroyed.
EFI_SYSTEM_TABLE* Platform::SystemTable() { return &state_->systemTable; }
EFI_BOOT_SERVICES* Platform::BootServices() { return &state_->bootServices; }
EFI_RUNTIME_SERVICES* Platform::RuntimeServices() { return &state_->runtimeServices; }
Checker& Platform::checker() { return state_->checker; }
Memory& Platform::memory() { return state_->memory; }
ProtocolDb& Platform::protocols() { return state_->protocols; }
Tpl& Platform::tpl() { return state_->tpl; }
Variables& Platform::variables() { return state_->variables; }
Console& Platform::console() { return state_->console; }
StatusCodes& Platform::statusCodes() { return state_->statusCodes; }
DisplayHook& Platform::displayHook() { return state_->displayHook; }
LegacyBios& Platform::legacyBios() { return state_->legacyBios; }

}  // namespace sim
