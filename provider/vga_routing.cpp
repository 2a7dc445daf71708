/*
 * Moves the legacy VGA ranges to one display controller and later undoes that from the record kept
 * in VgaRouting. RouteLegacyVga lists the bridges and VGA devices, settles the bus driver's
 * attributes, then switches bridge and command registers. Each step records only what it really
 * changed, so RestoreLegacyVga can undo a complete or a half-done routing. The two calls must be
 * paired on the same Provider and VgaRouting, because a new routing starts by clearing the record.
 */
#include "provider/vga_routing.h"

#include "firmware/firmware_lib.h"
#include "hw/pci.h"
#include "provider/provider.h"

namespace provider {
namespace {

constexpr UINT64 kVgaAttributes = EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_IO |
                                  EFI_PCI_IO_ATTRIBUTE_VGA_IO_16 | EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO |
                                  EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO_16;
// Cleared together in the command register, so a device that is cut off answers neither ports nor
// memory.
constexpr UINT16 kDecoding = PCI_COMMAND_IO_SPACE | PCI_COMMAND_MEMORY_SPACE;

// A function as the routing sees it: where it is, and for a bridge the
// buses behind it.
struct Function {
  EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
  UINTN Segment = 0;
  UINT8 Bus = 0;
  UINT8 Device = 0;
  UINT8 Number = 0;
  bool Bridge = false;
  bool Vga = false;
  UINT8 Secondary = 0;
  UINT8 Subordinate = 0;
};

// Owns the list but not the protocol pointers in it. It is handed on by reference, since the
// destructor frees the list.
struct Functions {
  Function *List = nullptr;  // pool
  UINTN Count = 0;
  ~Functions() {
    if (List != nullptr) FreePoolBuffer(List);
  }
};

UINT16 Config16(EFI_PCI_IO_PROTOCOL *PciIo, UINT8 Offset) {
  UINT16 Value = 0;
  PciIo->Pci.Read(PciIo, EfiPciIoWidthUint16, Offset, 1, &Value);
  return Value;
}

// Reads the header in one go up to the subordinate bus number. The two bus numbers are copied from
// other header layouts too, where those bytes mean something else, so they count only when Bridge
// is set.
bool Describe(EFI_PCI_IO_PROTOCOL *PciIo, Function &Out) {
  UINTN Bus = 0, Device = 0, Number = 0;
  UINT8 Header[PCI_BRIDGE_SUBORDINATE_BUS_OFFSET + 1] = {};
  if (EFI_ERROR(PciIo->GetLocation(PciIo, &Out.Segment, &Bus, &Device, &Number)) ||
      EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, 0, sizeof Header, Header))) {
    return false;
  }
  Out.PciIo = PciIo;
  Out.Bus = static_cast<UINT8>(Bus);
  Out.Device = static_cast<UINT8>(Device);
  Out.Number = static_cast<UINT8>(Number);
  Out.Bridge = (Header[PCI_HEADER_TYPE_OFFSET] & PCI_HEADER_LAYOUT_MASK) == PCI_HEADER_LAYOUT_BRIDGE;
  Out.Vga = !Out.Bridge && IsVgaClass(Header + PCI_CLASSCODE_OFFSET);
  Out.Secondary = Header[PCI_BRIDGE_SECONDARY_BUS_OFFSET];
  Out.Subordinate = Header[PCI_BRIDGE_SUBORDINATE_BUS_OFFSET];
  return true;
}

// The bridges and VGA-class devices the firmware lists.
void ListFunctions(Functions &Out) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &Count, &Handles))) return;
  // One slot per handle is the most the filter below can fill. If the allocation fails, the loop
  // is skipped and Count stays 0, which later code sees as an empty list.
  Out.List = static_cast<Function *>(AllocateZeroedPoolBuffer(Count * sizeof(Function)));
  for (UINTN Index = 0; Out.List != nullptr && Index < Count; ++Index) {
    EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
    Function Each;
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiPciIoProtocolGuid, reinterpret_cast<VOID **>(&PciIo))) &&
        Describe(PciIo, Each) && (Each.Bridge || Each.Vga)) {
      Out.List[Out.Count++] = Each;
    }
  }
  gBS->FreePool(Handles);
}

// Whether `Bridge` is above `Of` (the buses behind it hold Of's).
bool Above(const Function &Bridge, const Function &Of) {
  // A secondary bus of 0 marks a bridge that has no buses assigned, which must not match devices
  // on bus 0. Example: a bridge with buses 1 to 3 behind it is above a device on bus 2, but not
  // above one on bus 0.
  return Bridge.Bridge && Bridge.Segment == Of.Segment && Bridge.Secondary != 0 && Of.Bus >= Bridge.Secondary &&
         Of.Bus <= Bridge.Subordinate;
}

// Checks for room before writing, so a register is never changed without its old value on record.
// False means that nothing was written.
bool Save(VgaRouting &Routing, EFI_PCI_IO_PROTOCOL *PciIo, UINT8 Offset, UINT16 Before, UINT16 After) {
  if (Routing.Count == VgaRouting::kMaxWrites) return false;
  Routing.Writes[Routing.Count++] = {PciIo, Offset, Before};
  PciIo->Pci.Write(PciIo, EfiPciIoWidthUint16, Offset, 1, &After);
  return true;
}

// The controller's VGA attributes, taken from their holder where the bus
// driver refuses them (false: not had).
bool TakeAttributes(Provider &Self, const Functions &All, VgaRouting &Routing) {
  EFI_PCI_IO_PROTOCOL *PciIo = Self.PciIo;
  UINT64 Supported = 0, Enabled = 0;
  if (EFI_ERROR(PciIo->Attributes(PciIo, EfiPciIoAttributeOperationSupported, 0, &Supported)) ||
      EFI_ERROR(PciIo->Attributes(PciIo, EfiPciIoAttributeOperationGet, 0, &Enabled))) {
    return true;  // a bus driver without attributes: the hardware alone routes
  }
  // The 16-bit ports are preferred. Masking with Supported then drops whatever the controller does
  // not offer, so Wanted may hold memory only, ports only or nothing.
  const UINT64 Ports =
      (Supported & EFI_PCI_IO_ATTRIBUTE_VGA_IO_16) != 0 ? EFI_PCI_IO_ATTRIBUTE_VGA_IO_16 : EFI_PCI_IO_ATTRIBUTE_VGA_IO;
  const UINT64 Wanted = Supported & (EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | Ports);
  // Granted stays 0 here, so the restore does not take away attributes the controller had before
  // the call.
  if (Wanted == 0 || (Enabled & kVgaAttributes) != 0) return true;  // none to have, or its own already
  EFI_STATUS Status = PciIo->Attributes(PciIo, EfiPciIoAttributeOperationEnable, Wanted, nullptr);
  const Function *Holder = nullptr;
  UINT64 Held = 0;
  // Runs only if the plain enable was refused, and stops at the first other VGA device that holds
  // such attributes, whether or not taking them from it helps.
  for (UINTN Index = 0; EFI_ERROR(Status) && Holder == nullptr && Index < All.Count; ++Index) {
    const Function &Other = All.List[Index];
    if (!Other.Vga || Other.PciIo == PciIo ||
        EFI_ERROR(Other.PciIo->Attributes(Other.PciIo, EfiPciIoAttributeOperationGet, 0, &Held)) ||
        (Held & kVgaAttributes) == 0) {
      continue;
    }
    // Set even if the second enable fails, so that the message below can name the device.
    // Routing.Holder is set only on success; after a failure the attributes are handed back at
    // once and nothing is left to restore.
    Holder = &Other;
    Other.PciIo->Attributes(Other.PciIo, EfiPciIoAttributeOperationDisable, Held & kVgaAttributes, nullptr);
    Status = PciIo->Attributes(PciIo, EfiPciIoAttributeOperationEnable, Wanted, nullptr);
    if (EFI_ERROR(Status)) {
      Other.PciIo->Attributes(Other.PciIo, EfiPciIoAttributeOperationEnable, Held & kVgaAttributes, nullptr);
    } else {
      Routing.Holder = Other.PciIo;
      Routing.HolderAttributes = Held & kVgaAttributes;
    }
  }
  if (!EFI_ERROR(Status)) {
    Routing.Granted = Wanted;
    return true;
  }
  const BdfText Controller(Self.Host->Bdf());
  if (Holder != nullptr) {
    Say("the legacy VGA ranges cannot be routed to %s: %s holds them and the PCI bus driver does not let them go",
        Controller.Text, BdfText(emu::MakeBdf(Holder->Bus, Holder->Device, Holder->Number)).Text);
  } else {
    Say("the legacy VGA ranges cannot be routed to %s: the PCI bus driver refuses them (status %llX) and no display "
        "controller holds them",
        Controller.Text, static_cast<unsigned long long>(Status));
  }
  return false;
}

// The hardware's routing: the controller's bridges forward the ranges,
// every other VGA device is cut off where its path leaves the
// controller's.
bool RouteHardware(const Function &Self, const Functions &All, VgaRouting &Routing) {
  // Every bridge on the controller's path has to forward the ranges. One that already does is not
  // written and takes no slot in the record.
  for (UINTN Index = 0; Index < All.Count; ++Index) {
    const Function &Bridge = All.List[Index];
    if (!Above(Bridge, Self)) continue;
    const UINT16 Control = Config16(Bridge.PciIo, PCI_BRIDGE_CONTROL_OFFSET);
    if ((Control & PCI_BRIDGE_CONTROL_VGA_ENABLE) == 0 &&
        !Save(Routing, Bridge.PciIo, PCI_BRIDGE_CONTROL_OFFSET, Control,
              static_cast<UINT16>(Control | PCI_BRIDGE_CONTROL_VGA_ENABLE))) {
      return false;
    }
  }
  for (UINTN Index = 0; Index < All.Count; ++Index) {
    const Function &Other = All.List[Index];
    if (!Other.Vga || Other.PciIo == Self.PciIo || Other.Segment != Self.Segment) continue;
    // The outermost bridge above the other device and not above this one.
    const Function *Fork = nullptr;
    // Buses behind nested bridges have higher numbers, so the lowest secondary bus marks the
    // outermost bridge. Example: the controller is on bus 1, the other device on bus 3 behind
    // bridges with secondary buses 2 and 3. The bridge with 2 is cut, and everything behind it
    // goes with it.
    for (UINTN Each = 0; Each < All.Count; ++Each) {
      const Function &Bridge = All.List[Each];
      if (Above(Bridge, Other) && !Above(Bridge, Self) && (Fork == nullptr || Bridge.Secondary < Fork->Secondary)) {
        Fork = &Bridge;
      }
    }
    EFI_PCI_IO_PROTOCOL *Cut = Fork != nullptr ? Fork->PciIo : Other.PciIo;
    const UINT8 Offset = Fork != nullptr ? PCI_BRIDGE_CONTROL_OFFSET : PCI_COMMAND_OFFSET;
    const UINT16 Mask = Fork != nullptr ? PCI_BRIDGE_CONTROL_VGA_ENABLE : kDecoding;
    const UINT16 Value = Config16(Cut, Offset);
    // A second device behind the same fork finds the bit already clear, so the register is
    // recorded once, with its true old value.
    if ((Value & Mask) != 0 && !Save(Routing, Cut, Offset, Value, static_cast<UINT16>(Value & ~Mask))) return false;
  }
  return true;
}

}  // namespace

EFI_STATUS RouteLegacyVga(Provider &Self, VgaRouting &Routing) {
  Routing = VgaRouting{};
  Functions All;
  ListFunctions(All);
  Function Controller;
  if (!Describe(Self.PciIo, Controller)) return EFI_DEVICE_ERROR;
  if (!TakeAttributes(Self, All, Routing)) return EFI_ACCESS_DENIED;
  // Some registers may already be switched when the record runs full, so the writes and attributes
  // made so far are undone before the error is reported.
  if (!RouteHardware(Controller, All, Routing)) {
    RestoreLegacyVga(Self, Routing);
    Say("the legacy VGA ranges: more than %u registers to switch for one call", VgaRouting::kMaxWrites);
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

void RestoreLegacyVga(Provider &Self, VgaRouting &Routing) {
  // Goes backwards through the record, so the devices and bridges that were cut come back before
  // the controller's own bridges stop forwarding.
  while (Routing.Count != 0) {
    VgaRouting::Write &Each = Routing.Writes[--Routing.Count];
    Each.PciIo->Pci.Write(Each.PciIo, EfiPciIoWidthUint16, Each.Offset, 1, &Each.Before);
  }
  // The controller has to let go first, because a bus driver that allows one holder would refuse
  // to give the attributes back to the old one.
  if (Routing.Granted != 0) {
    Self.PciIo->Attributes(Self.PciIo, EfiPciIoAttributeOperationDisable, Routing.Granted, nullptr);
  }
  if (Routing.Holder != nullptr) {
    Routing.Holder->Attributes(Routing.Holder, EfiPciIoAttributeOperationEnable, Routing.HolderAttributes, nullptr);
  }
  // Clears the record, so a second restore does nothing.
  Routing = VgaRouting{};
}

}  // namespace provider
