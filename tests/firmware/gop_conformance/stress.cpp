// The stress sweep: fills, buffer-to-video and video-to-buffer transfers
// and screen-to-screen copies of rectangles of four sizes at the screen's
// four corners and inside it, the caller's buffer laid out with four Delta
// values, each result read back and compared with the model, pixel for
// pixel, together with the ring of pixels around it that must not change.
#include "firmware/firmware_lib.h"
#include "tests/firmware/gop_conformance/checks.h"

namespace gopconf {

namespace {

struct Size {
  UINT32 Width, Height;
};
// From a single pixel to a block of many rows, a whole row and a whole
// column (the sizes are cut to the screen's): sensible under software
// emulation, where every pixel of every mode is read back several times.
constexpr Size kSizes[] = {{1, 1}, {7, 3}, {33, 17}, {120, 90}, {0xFFFF, 1}, {1, 0xFFFF}};
constexpr UINT32 kPositions = 5;

// Where the rectangle lies in the caller's buffer: Delta 0 (rows packed,
// the rectangle at the origin), Delta given as Width x 4, and two wider
// buffers with the rectangle inside them.
struct Layout {
  UINT32 Left, Top;  // the rectangle's place in the buffer
  UINT32 Extra;      // pixels per buffer row beyond Width
  bool ZeroDelta;
};
constexpr Layout kLayouts[] = {{0, 0, 0, true}, {0, 0, 0, false}, {2, 1, 3, false}, {17, 5, 17, false}};
constexpr UINT32 kMaxExtra = 17;
constexpr UINT32 kMaxTop = 5;
constexpr UINT8 kSentinel = 0xA5;

struct Point {
  UINT32 X, Y;
};

UINT32 Hash(UINT32 Seed, UINT32 X, UINT32 Y) {
  UINT32 Value = Seed * 0x9E3779B1u ^ X * 0x85EBCA77u ^ Y * 0xC2B2AE3Du;
  Value ^= Value >> 15;
  Value *= 0x2C1B3C6Du;
  Value ^= Value >> 12;
  return Value & 0xFFFFFF;
}

Size Clamp(Size Wanted, const Surface& Screen) {
  return {Wanted.Width < Screen.Width ? Wanted.Width : Screen.Width,
          Wanted.Height < Screen.Height ? Wanted.Height : Screen.Height};
}

// The corners and a place inside, off the byte and word boundaries.
Point Position(const Surface& Screen, Size S, UINT32 Index) {
  const UINT32 Right = Screen.Width - S.Width;
  const UINT32 Bottom = Screen.Height - S.Height;
  switch (Index) {
    case 0: return {0, 0};
    case 1: return {Right, 0};
    case 2: return {0, Bottom};
    case 3: return {Right, Bottom};
    default: return {Right == 0 ? 0 : Right / 2 | 1, Bottom == 0 ? 0 : Bottom / 3 | 1};
  }
}

UINTN Pitch(const Layout& L, Size S) { return S.Width + L.Extra; }
UINTN Delta(const Layout& L, Size S) { return L.ZeroDelta ? 0 : Pitch(L, S) * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL); }
UINTN BufferPixels(const Layout& L, Size S) { return Pitch(L, S) * (L.Top + S.Height); }

void ExpectAround(Check& C, Surface& Screen, Point At, Size S, const char* What) {
  const Difference D = Screen.CompareAround(At.X, At.Y, S.Width, S.Height);
  C.Expect(D.None(), "%s %ux%u at (%u,%u): read-back %llx, %llu pixels differ, first (%u,%u) %06x, not %06x", What,
           S.Width, S.Height, At.X, At.Y, static_cast<unsigned long long>(D.Status),
           static_cast<unsigned long long>(D.Pixels), D.X, D.Y, D.Got, D.Wanted);
}

bool ExpectStatus(Check& C, EFI_STATUS Status, const char* What, Size S, Point At, UINTN Delta) {
  return C.Expect(!EFI_ERROR(Status), "%s %ux%u at (%u,%u) Delta %llu returned %llx", What, S.Width, S.Height, At.X,
                  At.Y, static_cast<unsigned long long>(Delta), static_cast<unsigned long long>(Status));
}

void StressFill(ResultLog& Log, Surface& Screen) {
  Check C(Log, "blt-video-fill");
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop = Screen.Gop;
  for (Size Wanted : kSizes) {
    const Size S = Clamp(Wanted, Screen);
    for (UINT32 Index = 0; Index < kPositions; ++Index) {
      const Point At = Position(Screen, S, Index);
      const UINT32 Colour = Hash(1, S.Width, Index);
      // Only the first pixel of the buffer is the colour.
      EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixels[2] = {PixelOf(Colour), PixelOf(~Colour)};
      const EFI_STATUS Status =
          Gop->Blt(Gop, Pixels, EfiBltVideoFill, 0, 0, At.X, At.Y, S.Width, S.Height, sizeof Pixels);
      if (!ExpectStatus(C, Status, "fill", S, At, sizeof Pixels)) continue;
      Screen.Fill(At.X, At.Y, S.Width, S.Height, Colour);
      ExpectAround(C, Screen, At, S, "fill");
    }
  }
}

// The buffer's pixels outside the rectangle, and every byte of its
// padding, are a pattern of their own that must not reach the screen.
void StressBufferToVideo(ResultLog& Log, Surface& Screen, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Buffer) {
  Check C(Log, "blt-buffer-to-video");
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop = Screen.Gop;
  UINT32 Seed = 100;
  for (Size Wanted : kSizes) {
    const Size S = Clamp(Wanted, Screen);
    for (UINT32 Index = 0; Index < kPositions; ++Index) {
      const Point At = Position(Screen, S, Index);
      for (const Layout& L : kLayouts) {
        ++Seed;
        const UINTN Row = Pitch(L, S);
        for (UINTN Pixel = 0; Pixel < BufferPixels(L, S); ++Pixel) {
          const UINT32 X = static_cast<UINT32>(Pixel % Row);
          const UINT32 Y = static_cast<UINT32>(Pixel / Row);
          Buffer[Pixel] = PixelOf(Hash(Seed, X, Y));
          Buffer[Pixel].Reserved = static_cast<UINT8>(Pixel);
        }
        const EFI_STATUS Status =
            Gop->Blt(Gop, Buffer, EfiBltBufferToVideo, L.Left, L.Top, At.X, At.Y, S.Width, S.Height, Delta(L, S));
        if (!ExpectStatus(C, Status, "buffer-to-video", S, At, Delta(L, S))) continue;
        for (UINT32 Y = 0; Y < S.Height; ++Y) {
          for (UINT32 X = 0; X < S.Width; ++X) Screen.At(At.X + X, At.Y + Y) = Hash(Seed, L.Left + X, L.Top + Y);
        }
        ExpectAround(C, Screen, At, S, "buffer-to-video");
      }
    }
  }
}

// Every byte of the caller's buffer outside the rectangle keeps what it
// held.
void StressVideoToBuffer(ResultLog& Log, Surface& Screen, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Buffer) {
  Check C(Log, "blt-video-to-buffer");
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop = Screen.Gop;
  for (Size Wanted : kSizes) {
    const Size S = Clamp(Wanted, Screen);
    for (UINT32 Index = 0; Index < kPositions; ++Index) {
      const Point At = Position(Screen, S, Index);
      for (const Layout& L : kLayouts) {
        const UINTN Pixels = BufferPixels(L, S);
        gBS->SetMem(Buffer, Pixels * sizeof *Buffer, kSentinel);
        const EFI_STATUS Status =
            Gop->Blt(Gop, Buffer, EfiBltVideoToBltBuffer, At.X, At.Y, L.Left, L.Top, S.Width, S.Height, Delta(L, S));
        if (!ExpectStatus(C, Status, "video-to-buffer", S, At, Delta(L, S))) continue;
        UINT64 Wrong = 0, Touched = 0;
        const UINTN Row = Pitch(L, S);
        for (UINTN Pixel = 0; Pixel < Pixels; ++Pixel) {
          const UINT32 X = static_cast<UINT32>(Pixel % Row);
          const UINT32 Y = static_cast<UINT32>(Pixel / Row);
          const bool Inside = X >= L.Left && X < L.Left + S.Width && Y >= L.Top && Y < L.Top + S.Height;
          if (Inside) {
            Wrong += ColourOf(Buffer[Pixel]) != Screen.At(At.X + X - L.Left, At.Y + Y - L.Top) ? 1 : 0;
          } else {
            const UINT8* Bytes = reinterpret_cast<const UINT8*>(&Buffer[Pixel]);
            Touched +=
                (Bytes[0] != kSentinel || Bytes[1] != kSentinel || Bytes[2] != kSentinel || Bytes[3] != kSentinel) ? 1
                                                                                                                   : 0;
          }
        }
        C.Expect(Wrong == 0 && Touched == 0,
                 "video-to-buffer %ux%u at (%u,%u) Delta %llu: %llu pixels wrong, %llu outside the rectangle "
                 "written",
                 S.Width, S.Height, At.X, At.Y, static_cast<unsigned long long>(Delta(L, S)),
                 static_cast<unsigned long long>(Wrong), static_cast<unsigned long long>(Touched));
      }
    }
  }
}

struct Copy {
  Point From, To;
};

// Far apart, and overlapping by a pixel or a few in every direction.
UINT32 Copies(const Surface& Screen, Size S, Copy* Out) {
  const UINT32 Right = Screen.Width - S.Width;
  const UINT32 Bottom = Screen.Height - S.Height;
  UINT32 Count = 0;
  Out[Count++] = {{0, 0}, {Right, Bottom}};
  Out[Count++] = {{Right, Bottom}, {0, 0}};
  if (Right >= 3 && Bottom >= 2) {
    const UINT32 X = (Right - 3) / 2;
    const UINT32 Y = (Bottom - 2) / 2;
    Out[Count++] = {{X, Y}, {X + 1, Y}};
    Out[Count++] = {{X, Y}, {X, Y + 1}};
    Out[Count++] = {{X + 1, Y + 1}, {X, Y}};
    Out[Count++] = {{X + 3, Y}, {X, Y + 2}};
  }
  return Count;
}

void CopyOnce(Check& C, Surface& Screen, const Copy& K, Size S) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop = Screen.Gop;
  const EFI_STATUS Status =
      Gop->Blt(Gop, nullptr, EfiBltVideoToVideo, K.From.X, K.From.Y, K.To.X, K.To.Y, S.Width, S.Height, 0);
  if (!ExpectStatus(C, Status, "video-to-video to", S, K.To, 0)) return;
  // The model copies the source as it was, whatever the overlap: the
  // destination's rows in the order that reads each source row before it
  // is written over.
  const bool Down = K.To.Y > K.From.Y;
  for (UINT32 Step = 0; Step < S.Height; ++Step) {
    const UINT32 Y = Down ? S.Height - 1 - Step : Step;
    UINT32* Row = &Screen.At(0, K.From.Y + Y);
    for (UINT32 X = 0; X < S.Width; ++X) Screen.Scratch32()[X] = Row[K.From.X + X];
    for (UINT32 X = 0; X < S.Width; ++X) Screen.At(K.To.X + X, K.To.Y + Y) = Screen.Scratch32()[X];
  }
  char What[48];
  Format(What, sizeof What, "video-to-video from (%u,%u):", K.From.X, K.From.Y);
  ExpectAround(C, Screen, K.To, S, What);
}

void StressVideoToVideo(ResultLog& Log, Surface& Screen) {
  Check C(Log, "blt-video-to-video");
  for (Size Wanted : kSizes) {
    const Size S = Clamp(Wanted, Screen);
    Copy List[6];
    const UINT32 Count = Copies(Screen, S, List);
    for (UINT32 Index = 0; Index < Count; ++Index) CopyOnce(C, Screen, List[Index], S);
  }
  // The console's scroll of all but one line, up and back down.
  if (Screen.Height > 1) {
    const Size Most = {Screen.Width, Screen.Height - 1};
    CopyOnce(C, Screen, {{0, 1}, {0, 0}}, Most);
    CopyOnce(C, Screen, {{0, 0}, {0, 1}}, Most);
  }
}

}  // namespace

void CheckStress(ResultLog& Log, Surface& Screen) {
  UINTN Pixels = 0;
  for (Size Wanted : kSizes) {
    const Size S = Clamp(Wanted, Screen);
    const UINTN Needed = static_cast<UINTN>(S.Width + kMaxExtra) * (S.Height + kMaxTop);
    Pixels = Needed > Pixels ? Needed : Pixels;
  }
  auto* Buffer = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(AllocatePoolBuffer(Pixels * sizeof(UINT32)));
  if (Buffer == nullptr) {
    Check C(Log, "blt-video-fill");
    C.Skip("no pool for the caller's buffer");
    return;
  }
  StressFill(Log, Screen);
  StressBufferToVideo(Log, Screen, Buffer);
  StressVideoToBuffer(Log, Screen, Buffer);
  StressVideoToVideo(Log, Screen);
  FreePoolBuffer(Buffer);
  Check C(Log, "blt-no-stray-pixels");
  const Difference D = Screen.CompareAll();
  C.Expect(D.None(),
           "the whole screen: read-back %llx, %llu pixels differ from what was drawn, first (%u,%u) %06x, not %06x",
           static_cast<unsigned long long>(D.Status), static_cast<unsigned long long>(D.Pixels), D.X, D.Y, D.Got,
           D.Wanted);
}

}  // namespace gopconf
