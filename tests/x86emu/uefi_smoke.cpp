// A boot-service driver image that links the emulator the way the driver
// will: the emulator's freestanding objects and shim, the driver's memory
// routines, and this entry point. It runs a few real-mode instructions from
// a static page, with the boot-services pool behind the emulator's own
// allocations, and reports on the console whether the emulated processor
// got the right answer.
#include "efi/base.h"
#include "efi/boot_services.h"
#include "efi/system_table.h"
#include "x86emu_shim.h"

#include <x86emu.h>

namespace {

EFI_BOOT_SERVICES* mBootServices;

void* PoolAllocate(size_t Size) {
  VOID* Block = nullptr;
  if (EFI_ERROR(mBootServices->AllocatePool(EfiBootServicesData, Size, &Block))) {
    return nullptr;
  }
  return Block;
}

void PoolRelease(void* Block) { mBootServices->FreePool(Block); }

// mov ax, 1234h / add ax, 1 / hlt
constexpr UINT8 kProgram[] = {0xB8, 0x34, 0x12, 0x05, 0x01, 0x00, 0xF4};
constexpr UINT16 kExpectedAx = 0x1235;
// The program's page: guest linear 0x1000, reached as 0100:0000.
constexpr UINT32 kProgramPage = 0x1000;
constexpr UINT16 kProgramSegment = kProgramPage >> 4;
// Far more than the program needs; a wrong decode ends here, not in a hang.
constexpr UINT64 kInstructionBudget = 64;

alignas(X86EMU_PAGE_SIZE) UINT8 mProgramPage[X86EMU_PAGE_SIZE];

// Runs the program; TRUE if AX holds what the processor would leave there.
BOOLEAN RunProgram(x86emu_t* Emu) {
  for (UINTN Index = 0; Index < sizeof(kProgram); Index++) {
    mProgramPage[Index] = kProgram[Index];
  }
  x86emu_set_page(Emu, kProgramPage, mProgramPage);
  x86emu_set_seg_register(Emu, Emu->x86.R_CS_SEL, kProgramSegment);
  Emu->x86.R_EIP = 0;
  Emu->max_instr = kInstructionBudget;
  x86emu_run(Emu, X86EMU_RUN_MAX_INSTR);
  // The register dump computes the counter ratio, the emulator's one use of
  // floating point: it runs the soft-float helpers even with logging off.
  x86emu_dump(Emu, X86EMU_DUMP_REGS | X86EMU_DUMP_TIME);
  return Emu->x86.R_AX == kExpectedAx ? TRUE : FALSE;
}

void Report(EFI_SYSTEM_TABLE* SystemTable, const CHAR16* Message) {
  if (SystemTable->ConOut != nullptr) {
    SystemTable->ConOut->OutputString(SystemTable->ConOut, const_cast<CHAR16*>(Message));
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI X86emuSmokeEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  (void)ImageHandle;
  mBootServices = SystemTable->BootServices;
  x86emu_shim_set_allocator(PoolAllocate, PoolRelease);
  x86emu_t* Emu = x86emu_new(X86EMU_PERM_RWX, 0);
  BOOLEAN Passed = Emu != nullptr && RunProgram(Emu);
  x86emu_done(Emu);
  x86emu_shim_set_allocator(nullptr, nullptr);
  Report(SystemTable, Passed ? u"x86emu smoke: real-mode program ran correctly\r\n"
                             : u"x86emu smoke: real-mode program gave a wrong result\r\n");
  return Passed ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
