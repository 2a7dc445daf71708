// Function 4F15h, VBE/DDC: the DDC capabilities the card reports, and the
// monitor's EDID as the controller's DDC engine holds it in the MMIO BAR.
#include <array>
#include <cstring>

#include "hw/pci.h"
#include "hw/video_bios.h"
#include "sim/bios/edid_builder.h"
#include "sim/bios/real_mode.h"
#include "sim/bios/video_bios.h"
#include "sim/hw/vga_controller.h"

namespace sim {
namespace {

constexpr uint8_t kPciBar2 = PCI_BASE_ADDRESS_0_OFFSET + 2 * PCI_BAR_BYTES;  // the MMIO BAR
constexpr uint32_t kMemoryBarAddressMask = PCI_BAR_MEMORY_ADDRESS_MASK;
constexpr size_t kExtensionCountOffset = 126;

}  // namespace

uint16_t BuiltinVideoBios::Ddc(EFI_IA32_REGISTER_SET& regs) {
  // CX names the display controller unit; callers pass all sorts, and this
  // card has one, so it is not examined.
  if (regs.H.BL == VBE_DDC_REPORT_CAPABILITIES) {
    if (Fails(VbeFunction::DdcCapabilities)) {
      return VBE_RETURN_FAILED;
    }
    const DdcProfile& ddc = card_.ddc;
    regs.H.BL = (ddc.ddc1 ? VBE_DDC_CAPS_DDC1 : 0) | (ddc.ddc2 ? VBE_DDC_CAPS_DDC2 : 0) |
                (ddc.screenBlankedDuringTransfer ? VBE_DDC_CAPS_SCREEN_BLANKED : 0);
    regs.H.BH = ddc.secondsPerBlock;
    return VBE_RETURN_SUCCESS;
  }
  if (regs.H.BL == VBE_DDC_READ_EDID) {
    return ReadEdid(regs);
  }
  return VBE_RETURN_FAILED;
}

// Block DX of the EDID, over DDC2. No monitor answering (no EDID header in
// block 0) and a block beyond the monitor's extensions are failures.
uint16_t BuiltinVideoBios::ReadEdid(EFI_IA32_REGISTER_SET& regs) {
  uint8_t* caller = bios::CallerBuffer(regs, kEdidBlockBytes);
  uint32_t bar2 = readConfig_ ? readConfig_(kPciBar2) & kMemoryBarAddressMask : 0;
  uint64_t blockOffset = uint64_t(regs.X.DX) * kEdidBlockBytes;
  if (Fails(VbeFunction::DdcReadEdid) || !card_.ddc.ddc2 || caller == nullptr || bar2 == 0 ||
      blockOffset + kEdidBlockBytes > VgaController::kMmioEdidSize) {
    return VBE_RETURN_FAILED;
  }
  uint64_t edid = uint64_t(bar2) + VgaController::kMmioEdid;
  EdidBlock first{};
  io_.Read(edid, first.data(), first.size());
  if (std::memcmp(first.data(), EDID_HEADER, EDID_HEADER_SIZE) != 0 || regs.X.DX > first[kExtensionCountOffset]) {
    return VBE_RETURN_FAILED;
  }
  EdidBlock block = first;
  if (regs.X.DX != 0) {
    io_.Read(edid + blockOffset, block.data(), block.size());
  }
  std::memcpy(caller, block.data(), block.size());
  return VBE_RETURN_SUCCESS;
}

}  // namespace sim
