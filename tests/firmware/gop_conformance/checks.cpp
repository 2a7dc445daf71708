// The conformance and function checks of QueryMode, SetMode and the Mode
// structure, and of each mode's screen after SetMode.
#include "tests/firmware/gop_conformance/checks.h"

#include "firmware/firmware_lib.h"

namespace gopconf {

namespace {

// Operation values past the last one the protocol defines.
constexpr UINT32 kUndefinedOperations[] = {
    EfiGraphicsOutputBltOperationMax,        EfiGraphicsOutputBltOperationMax + 1,
    EfiGraphicsOutputBltOperationMax + 10,   EfiGraphicsOutputBltOperationMax + 100,
    EfiGraphicsOutputBltOperationMax + 1000, 0xFFFFFFFFu};
// What the screen is filled with before a SetMode that must clear it.
constexpr UINT32 kFillColour = 0xC3A55A;
// The half-screen fill: blue.
constexpr UINT32 kBlue = 0x0000FF;

// The mode's information as QueryMode gives it, in a copy of the caller's.
struct ModeInformation {
  // An error value from the start, so an object that was never filled counts as a failed query.
  EFI_STATUS Status = EFI_NOT_READY;
  UINTN Size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info = {};
};

// QueryMode hands over a pool buffer that the caller must free; copying it here leaves the callers
// nothing to release. Info is meaningful only when Status is no error, since otherwise it stays
// zeroed.
ModeInformation Query(EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop, UINT32 Mode) {
  ModeInformation Result;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = nullptr;
  Result.Status = Gop->QueryMode(Gop, Mode, &Result.Size, &Info);
  // Success without a buffer becomes an error, so callers need to test Status alone.
  if (!EFI_ERROR(Result.Status) && Info == nullptr) Result.Status = EFI_NOT_FOUND;
  if (Info != nullptr) {
    if (!EFI_ERROR(Result.Status)) Result.Info = *Info;
    gBS->FreePool(Info);
  }
  return Result;
}

// Compares bytes, which works because the structure holds only 32-bit members and has no padding.
// The pixel masks count even in formats that do not use them.
bool SameInformation(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& A, const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& B) {
  const UINT8* Left = reinterpret_cast<const UINT8*>(&A);
  const UINT8* Right = reinterpret_cast<const UINT8*>(&B);
  for (UINTN Index = 0; Index < sizeof A; ++Index) {
    if (Left[Index] != Right[Index]) return false;
  }
  return true;
}

// Position of the top set bit, counted from 1: 0x00FF0000 has 8 leading zeros and gives 24. Zero
// is handled apart because __builtin_clz is undefined for it.
UINT32 HighestBit(UINT32 Value) { return Value == 0 ? 0 : 32 - static_cast<UINT32>(__builtin_clz(Value)); }

// The bytes of a pixel element in the frame buffer; 0 without one.
UINT32 PixelElementBytes(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& Info) {
  switch (Info.PixelFormat) {
    case PixelRedGreenBlueReserved8BitPerColor:
    case PixelBlueGreenRedReserved8BitPerColor: return 4;
    case PixelBitMask: {
      const EFI_PIXEL_BITMASK& M = Info.PixelInformation;
      // Rounds up to whole bytes: masks F800, 07E0 and 001F reach bit 16, so (16 + 7) / 8 = 2. The
      // reserved mask counts too, so 8-bit colours with a reserved top byte give 4.
      return (HighestBit(M.RedMask | M.GreenMask | M.BlueMask | M.ReservedMask) + 7) / 8;
    }
    default: return 0;
  }
}

// Eight bits set and all adjacent: 0x7F8 shifted down by 3 is 0xFF, while 0xF00F also has eight
// bits but fails. A zero mask fails the count first, so __builtin_ctz, undefined for 0, is not
// reached.
bool EightBitField(UINT32 Mask) { return __builtin_popcount(Mask) == 8 && (Mask >> __builtin_ctz(Mask)) == 0xFF; }

// Whether colours are kept with 8 bits each, so that a read-back must give
// back exactly what was drawn. A Blt-only mode does not say: a few colours
// drawn and read back tell.
bool KeepsEightBitColours(EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop, const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& Info) {
  switch (Info.PixelFormat) {
    case PixelRedGreenBlueReserved8BitPerColor:
    case PixelBlueGreenRedReserved8BitPerColor: return true;
    case PixelBitMask: {
      const EFI_PIXEL_BITMASK& M = Info.PixelInformation;
      return EightBitField(M.RedMask) && EightBitField(M.GreenMask) && EightBitField(M.BlueMask);
    }
    default: break;
  }
  // Low bits are what a shallower mode loses: red 12h in a 5-bit field comes back as 10h. The
  // probes overwrite pixel (0,0) without telling the model, so they must not run between a SetMode
  // and the check that the screen is black.
  const UINT32 Probes[] = {0x123456, 0x80FF01, 0xFEDCBA, 0x7F7F7F};
  for (UINT32 Probe : Probes) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel = PixelOf(Probe);
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL Back = {};
    if (EFI_ERROR(Gop->Blt(Gop, &Pixel, EfiBltVideoFill, 0, 0, 0, 0, 1, 1, 0)) ||
        EFI_ERROR(Gop->Blt(Gop, &Back, EfiBltVideoToBltBuffer, 0, 0, 0, 0, 1, 1, 0)) || ColourOf(Back) != Probe) {
      return false;
    }
  }
  return true;
}

// The parameter hides the function Query here. After a failed query the fields are only zeros, so
// the remaining expectations are left out.
void CheckInformation(ResultLog& Log, const ModeInformation& Query) {
  Check C(Log, "query-mode-info");
  if (!C.Expect(!EFI_ERROR(Query.Status), "QueryMode returned %llx", static_cast<unsigned long long>(Query.Status))) {
    return;
  }
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& Info = Query.Info;
  C.Expect(Query.Size == sizeof Info, "SizeOfInfo %llu, not %llu", static_cast<unsigned long long>(Query.Size),
           static_cast<unsigned long long>(sizeof Info));
  C.Expect(Info.Version == 0, "Version %u, not 0", Info.Version);
  C.Expect(Info.HorizontalResolution != 0 && Info.VerticalResolution != 0, "resolution %ux%u",
           Info.HorizontalResolution, Info.VerticalResolution);
  C.Expect(Info.PixelFormat < PixelFormatMax, "PixelFormat %u is not defined", Info.PixelFormat);
  // A Blt-only mode has no scan lines in memory to measure. Elsewhere a line may be longer than
  // the visible width, as padding is allowed.
  if (Info.PixelFormat != PixelBltOnly) {
    C.Expect(Info.PixelsPerScanLine >= Info.HorizontalResolution, "PixelsPerScanLine %u below the width %u",
             Info.PixelsPerScanLine, Info.HorizontalResolution);
  }
  if (Info.PixelFormat == PixelBitMask) {
    const EFI_PIXEL_BITMASK& M = Info.PixelInformation;
    C.Expect(M.RedMask != 0 && M.GreenMask != 0 && M.BlueMask != 0, "a colour mask is 0 (%x %x %x)", M.RedMask,
             M.GreenMask, M.BlueMask);
    // The three colours are compared pairwise, then together against the reserved bits. A reserved
    // mask of 0 passes.
    C.Expect((M.RedMask & M.GreenMask) == 0 && (M.RedMask & M.BlueMask) == 0 && (M.GreenMask & M.BlueMask) == 0 &&
                 ((M.RedMask | M.GreenMask | M.BlueMask) & M.ReservedMask) == 0,
             "masks overlap (%x %x %x %x)", M.RedMask, M.GreenMask, M.BlueMask, M.ReservedMask);
  }
}

// True only when each expectation held. CheckMode stops on false, and CheckFrameBufferSize depends
// on that when it dereferences Mode->Info.
bool CheckSetMode(ResultLog& Log, EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop, UINT32 Mode, const ModeInformation& Query) {
  Check C(Log, "set-mode");
  // Taken before the call, since SetMode may update the Mode structure in place.
  const UINT32 MaxMode = Gop->Mode->MaxMode;
  const EFI_STATUS Status = Gop->SetMode(Gop, Mode);
  if (!C.Expect(!EFI_ERROR(Status), "SetMode returned %llx", static_cast<unsigned long long>(Status))) return false;
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE& M = *Gop->Mode;
  C.Expect(M.Mode == Mode, "Mode->Mode is %u", M.Mode);
  C.Expect(M.MaxMode == MaxMode, "MaxMode changed from %u to %u", MaxMode, M.MaxMode);
  C.Expect(M.SizeOfInfo == Query.Size, "Mode->SizeOfInfo %llu, QueryMode's %llu",
           static_cast<unsigned long long>(M.SizeOfInfo), static_cast<unsigned long long>(Query.Size));
  C.Expect(M.Info != nullptr && SameInformation(*M.Info, Query.Info), "Mode->Info differs from QueryMode's");
  if (Query.Info.PixelFormat != PixelBltOnly) {
    C.Expect(M.FrameBufferBase != 0, "no FrameBufferBase");
  }
  return !C.Failed();
}

void CheckFrameBufferSize(ResultLog& Log, EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop) {
  Check C(Log, "framebuffer-size");
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& Info = *Gop->Mode->Info;
  const UINT32 Element = PixelElementBytes(Info);
  if (Element == 0) {
    C.Skip("no frame buffer");
    return;
  }
  // Widened before multiplying, so that a large mode does not overflow 32 bits. 1024 pixels per
  // line, 768 lines and 4 bytes make 3145728; a larger FrameBufferSize fails as well as a smaller
  // one.
  const UINT64 Wanted = static_cast<UINT64>(Info.PixelsPerScanLine) * Info.VerticalResolution * Element;
  C.Expect(Gop->Mode->FrameBufferSize == Wanted, "FrameBufferSize %llu, not %u x %u x %u = %llu",
           static_cast<unsigned long long>(Gop->Mode->FrameBufferSize), Info.PixelsPerScanLine, Info.VerticalResolution,
           Element, static_cast<unsigned long long>(Wanted));
}

void CheckUndefinedOperations(ResultLog& Log, EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop) {
  Check C(Log, "blt-undefined-operation");
  for (UINT32 Value : kUndefinedOperations) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel = {};
    EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation;
    // Copies the raw bits because converting a number outside the enumeration's range with a cast
    // is undefined in C++.
    __builtin_memcpy(&Operation, &Value, sizeof Operation);
    // The buffer and the 1x1 rectangle are valid, so the operation is the only argument there is
    // to refuse.
    const EFI_STATUS Status = Gop->Blt(Gop, &Pixel, Operation, 0, 0, 0, 0, 1, 1, 0);
    C.Expect(Status == EFI_INVALID_PARAMETER, "operation %u returned %llx", Value,
             static_cast<unsigned long long>(Status));
  }
}

// The whole screen read back against the model.
void ExpectScreen(Check& C, Surface& Screen, const char* What) {
  const Difference D = Screen.CompareAll();
  // A failed read-back is reported by itself, because the pixel counts mean nothing then.
  if (!C.Expect(!EFI_ERROR(D.Status), "read-back returned %llx", static_cast<unsigned long long>(D.Status))) return;
  C.Expect(D.Pixels == 0, "%s: %llu pixels differ, first (%u,%u) %06x, not %06x", What,
           static_cast<unsigned long long>(D.Pixels), D.X, D.Y, D.Got, D.Wanted);
}

void CheckBlackAfterModeSet(ResultLog& Log, Surface& Screen) {
  Check C(Log, "set-mode-black");
  // Nothing has been drawn into the model yet, so a new Surface has to stand for a black screen.
  // This check must come before anything draws.
  ExpectScreen(C, Screen, "after SetMode");
}

void CheckSameModeBlack(ResultLog& Log, Surface& Screen, UINT32 Mode, bool ExactColours) {
  Check C(Log, "set-same-mode-black");
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop = Screen.Gop;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Fill = PixelOf(kFillColour);
  // Covers the whole screen first, so that black found afterwards is the work of SetMode and not
  // left over from before.
  EFI_STATUS Status = Gop->Blt(Gop, &Fill, EfiBltVideoFill, 0, 0, 0, 0, Screen.Width, Screen.Height, 0);
  if (!C.Expect(!EFI_ERROR(Status), "the fill returned %llx", static_cast<unsigned long long>(Status))) return;
  // Where colours are rounded the fill would not read back equal, so only the black afterwards is
  // compared; 0 survives the loss of low bits.
  if (ExactColours) {
    Screen.Fill(0, 0, Screen.Width, Screen.Height, kFillColour);
    ExpectScreen(C, Screen, "the fill before SetMode");
  }
  Status = Gop->SetMode(Gop, Mode);
  if (!C.Expect(!EFI_ERROR(Status), "SetMode of the mode it is in returned %llx",
                static_cast<unsigned long long>(Status))) {
    return;
  }
  // The model turns black only after SetMode has succeeded, keeping it in step with the screen.
  Screen.Fill(0, 0, Screen.Width, Screen.Height, 0);
  ExpectScreen(C, Screen, "after SetMode of the mode it was in");
}

void CheckHalfFill(ResultLog& Log, Surface& Screen) {
  Check C(Log, "half-fill");
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop = Screen.Gop;
  // At least one column, so that a screen 1 pixel wide does not ask for an empty rectangle. With
  // an odd width such as 801 the fill takes 400 columns.
  const UINT32 Half = Screen.Width / 2 != 0 ? Screen.Width / 2 : 1;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Blue = PixelOf(kBlue);
  const EFI_STATUS Status = Gop->Blt(Gop, &Blue, EfiBltVideoFill, 0, 0, 0, 0, Half, Screen.Height, 0);
  if (!C.Expect(!EFI_ERROR(Status), "the fill returned %llx", static_cast<unsigned long long>(Status))) return;
  Screen.Fill(0, 0, Half, Screen.Height, kBlue);
  // The whole screen is compared, so a fill that spills into the right half fails too. The blue
  // half stays in both screen and model as the starting state of CheckStress.
  ExpectScreen(C, Screen, "after filling the left half with 0000FFh");
}

}  // namespace

void CheckProtocol(ResultLog& Log, EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop) {
  Log.BeginMode(kNoMode, nullptr);
  const UINT32 MaxMode = Gop->Mode->MaxMode;
  {
    Check C(Log, "query-mode-invalid");
    // The first number past the end, the one after it and the largest: with MaxMode 5 these are 5,
    // 6 and FFFFFFFFh.
    const UINT32 Undefined[] = {MaxMode, MaxMode + 1, 0xFFFFFFFFu};
    for (UINT32 Mode : Undefined) {
      UINTN Size = 0;
      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = nullptr;
      const EFI_STATUS Status = Gop->QueryMode(Gop, Mode, &Size, &Info);
      C.Expect(Status == EFI_INVALID_PARAMETER, "QueryMode(%u) with MaxMode %u returned %llx", Mode, MaxMode,
               static_cast<unsigned long long>(Status));
      // A driver that accepts the mode number has allocated a buffer, which is released here.
      if (!EFI_ERROR(Status) && Info != nullptr) gBS->FreePool(Info);
    }
  }
  {
    Check C(Log, "query-mode-null");
    UINTN Size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = nullptr;
    // Each call has one null pointer and an otherwise usable argument list, so a refusal can be
    // put down to that pointer.
    EFI_STATUS Status = Gop->QueryMode(Gop, 0, nullptr, &Info);
    C.Expect(Status == EFI_INVALID_PARAMETER, "a null SizeOfInfo gave %llx", static_cast<unsigned long long>(Status));
    Status = Gop->QueryMode(Gop, 0, &Size, nullptr);
    C.Expect(Status == EFI_INVALID_PARAMETER, "a null Info gave %llx", static_cast<unsigned long long>(Status));
  }
  Check C(Log, "set-mode-max");
  // A current mode number at or above MaxMode means that no mode is set. Only then is mode 0
  // tried, to have a state that the refused SetMode must leave alone.
  if (Gop->Mode->Mode >= MaxMode && EFI_ERROR(Gop->SetMode(Gop, 0))) {
    C.Skip("no mode could be set to start from");
    return;
  }
  const UINT32 Old = Gop->Mode->Mode;
  // A copy, because Gop->Mode is live and a driver could change it in place during the refused
  // call.
  const ModeInformation Before = Query(Gop, Old);
  EFI_STATUS Status = Gop->SetMode(Gop, MaxMode);
  C.Expect(Status == EFI_UNSUPPORTED, "SetMode(MaxMode %u) returned %llx", MaxMode,
           static_cast<unsigned long long>(Status));
  C.Expect(Gop->Mode->Mode == Old && SameInformation(*Gop->Mode->Info, Before.Info),
           "after the refused SetMode, Mode is %u, not %u, or its Info changed", Gop->Mode->Mode, Old);
  // Shows that the refusal left the driver able to set modes, and leaves the mode that was current
  // before it.
  Status = Gop->SetMode(Gop, Old);
  C.Expect(!EFI_ERROR(Status) && Gop->Mode->Mode == Old, "setting mode %u again returned %llx", Old,
           static_cast<unsigned long long>(Status));
}

// The order matters: each step relies on the state that the one before it left on the screen and
// in the model. A failed query or SetMode ends the mode's checks, since the rest need the mode in
// place.
void CheckMode(ResultLog& Log, EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop, UINT32 Mode) {
  const ModeInformation Info = Query(Gop, Mode);
  Log.BeginMode(Mode, EFI_ERROR(Info.Status) ? nullptr : &Info.Info);
  CheckInformation(Log, Info);
  if (EFI_ERROR(Info.Status) || !CheckSetMode(Log, Gop, Mode, Info)) return;
  CheckFrameBufferSize(Log, Gop);
  CheckUndefinedOperations(Log, Gop);
  // The size comes from QueryMode; CheckSetMode has already matched it with Mode->Info.
  Surface Screen(Gop, Info.Info.HorizontalResolution, Info.Info.VerticalResolution);
  if (!Screen.Usable()) {
    Check C(Log, "set-mode-black");
    C.Skip("no pool for two screens of %ux%u", Screen.Width, Screen.Height);
    return;
  }
  CheckBlackAfterModeSet(Log, Screen);
  // Placed between the two black checks: its probes would spoil the first, and the full fill and
  // SetMode of the second remove their traces.
  const bool Exact = KeepsEightBitColours(Gop, Info.Info);
  CheckSameModeBlack(Log, Screen, Mode, Exact);
  // Without exact colours a drawn screen cannot be compared pixel by pixel, so half-fill is logged
  // as skipped and the stress sweep is not run.
  if (!Exact) {
    Check C(Log, "half-fill");
    C.Skip("the mode does not keep 8-bit colours");
    return;
  }
  CheckHalfFill(Log, Screen);
  CheckStress(Log, Screen);
}

}  // namespace gopconf
