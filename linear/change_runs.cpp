// Change-run writing, a block of pixels at a time.
//
// A row is taken in blocks of 16 pixels (64 bytes of the shadow): the new
// values of a block are packed once, compared with the shadow in a few
// wide operations that give one bit per pixel, and stored into the shadow
// when any of them changes. A block that is all equal or all changed only
// ends or extends the current run; a mixed one is walked bit by bit along
// its runs. The rest of the row goes by groups of 4 pixels (2 without
// vector registers) and then single pixels, through the same run tracking.
// Each row's runs are thus exactly those a pixel-by-pixel comparison finds,
// each sent after its pixels are in the shadow.
#include "linear/change_runs.h"

#include "firmware/vector_registers.h"

#if VECTOR_REGISTERS_ALLOWED
#include <emmintrin.h>
#endif

// Every step of the row loop is inlined into it, also where the compiler
// would rather make a call per block.
#define ALWAYS_INLINE __attribute__((always_inline))
#define ROW_STEP ALWAYS_INLINE static inline

#define BLOCK_PIXELS 16u  // the width of a change mask (UINT32) bounds it
// How far a pixel's lowest and third bytes lie apart (blue and red).
#define RED_BLUE_DISTANCE (BYTE_FIELD_HIGH - BYTE_FIELD_LOW)

// --- Run tracking ---------------------------------------------------------

typedef struct {
  LINEAR_SURFACE *Surface;
  UINTN X0;  // the row segment's first column
  UINTN Y;
  UINTN Start;  // the open run's first pixel, counted from X0
  BOOLEAN Open;
} CHANGE_RUN;

ROW_STEP VOID EndRun(CHANGE_RUN *Run, UINTN End) {
  if (Run->Open) {
    SendSegment(Run->Surface, Run->X0 + Run->Start, Run->Y, End - Run->Start);
    Run->Open = FALSE;
  }
}

ROW_STEP UINT32 LowBits(UINT32 Count) { return Count >= UINT32_BITS ? ~0u : (1u << Count) - 1u; }

// A group or block with changed and unchanged pixels: its runs, bit by
// bit. Out of line: the row loop stays small for the common cases.
__attribute__((noinline)) static VOID TrackMixedChanges(CHANGE_RUN *Run, UINT32 Changed, UINTN Base, UINT32 Count) {
  UINT32 Unchanged = ~Changed & LowBits(Count);
  UINT32 At = 0;
  for (;;) {
    if (!Run->Open) {
      UINT32 Rest = Changed >> At;
      if (Rest == 0) {
        return;
      }
      At += (UINT32)__builtin_ctz(Rest);
      Run->Start = Base + At;
      Run->Open = TRUE;
    }
    UINT32 Rest = Unchanged >> At;
    if (Rest == 0) {
      return;  // the run goes on into the next pixels
    }
    At += (UINT32)__builtin_ctz(Rest);
    EndRun(Run, Base + At);
  }
}

// Pixels Base .. Base + Count - 1 are in the shadow already; bit K of
// Changed says whether pixel Base + K changed.
ROW_STEP VOID TrackChanges(CHANGE_RUN *Run, UINT32 Changed, UINTN Base, UINT32 Count) {
  if (Changed == LowBits(Count)) {
    if (!Run->Open) {
      Run->Start = Base;
      Run->Open = TRUE;
    }
  } else if (Changed == 0) {
    EndRun(Run, Base);
  } else {
    TrackMixedChanges(Run, Changed, Base, Count);
  }
}

// --- Groups of pixel values -----------------------------------------------
//
// Why the row loop may use SSE2 (firmware/vector_registers.h): it runs over
// every pixel a Blt changes, and 16-byte loads, compares and stores handle
// four 32-bit pixels each. The integer form works on two pixels per 64-bit
// word and gives the same masks.

#if VECTOR_REGISTERS_ALLOWED

typedef __m128i PIXEL_GROUP;
#define GROUP_PIXELS 4u

VECTOR_FUNCTION ROW_STEP PIXEL_GROUP LoadGroup(const VOID *Address) {
  return _mm_loadu_si128((const __m128i *)Address);
}
VECTOR_FUNCTION ROW_STEP VOID StoreGroup(VOID *Address, PIXEL_GROUP Group) {
  _mm_storeu_si128((__m128i *)Address, Group);
}
VECTOR_FUNCTION ROW_STEP PIXEL_GROUP RepeatValue(UINT32 Value) { return _mm_set1_epi32((int)Value); }
VECTOR_FUNCTION ROW_STEP PIXEL_GROUP GroupOfValues(const UINT32 *Values) { return LoadGroup(Values); }
VECTOR_FUNCTION ROW_STEP PIXEL_GROUP AndGroup(PIXEL_GROUP Group, PIXEL_GROUP Mask) {
  return _mm_and_si128(Group, Mask);
}
// Each pixel's lowest and third byte swapped: a BLT pixel (blue first)
// into red first, and back.
VECTOR_FUNCTION ROW_STEP PIXEL_GROUP SwapRedBlue(PIXEL_GROUP Group, PIXEL_GROUP Low, PIXEL_GROUP Middle,
                                                 PIXEL_GROUP Third) {
  return _mm_or_si128(
      _mm_or_si128(_mm_and_si128(_mm_srli_epi32(Group, RED_BLUE_DISTANCE), Low), _mm_and_si128(Group, Middle)),
      _mm_and_si128(_mm_slli_epi32(Group, RED_BLUE_DISTANCE), Third));
}

VECTOR_FUNCTION ROW_STEP UINT32 GroupChanges(PIXEL_GROUP New, const UINT8 *Shadow, BOOLEAN) {
  __m128i Equal = _mm_cmpeq_epi32(New, LoadGroup(Shadow));
  return ~(UINT32)_mm_movemask_ps(_mm_castsi128_ps(Equal)) & LowBits(GROUP_PIXELS);
}

// Four compares, narrowed to one byte per pixel, give the block's mask in
// one movemask.
VECTOR_FUNCTION ROW_STEP UINT32 BlockChanges(const PIXEL_GROUP *New, const UINT8 *Shadow, BOOLEAN) {
  __m128i E0 = _mm_cmpeq_epi32(New[0], LoadGroup(Shadow));
  __m128i E1 = _mm_cmpeq_epi32(New[1], LoadGroup(Shadow + sizeof(PIXEL_GROUP)));
  __m128i E2 = _mm_cmpeq_epi32(New[2], LoadGroup(Shadow + 2 * sizeof(PIXEL_GROUP)));
  __m128i E3 = _mm_cmpeq_epi32(New[3], LoadGroup(Shadow + 3 * sizeof(PIXEL_GROUP)));
  __m128i Bytes = _mm_packs_epi16(_mm_packs_epi32(E0, E1), _mm_packs_epi32(E2, E3));
  return ~(UINT32)_mm_movemask_epi8(Bytes) & LowBits(BLOCK_PIXELS);
}

#else

typedef UINT64 PIXEL_GROUP;
#define GROUP_PIXELS 2u
#define LANE_LOW_BITS 0x7FFFFFFF7FFFFFFFull
#define LANE_TOP_BITS 0x8000000080000000ull
#define LANE_ONES 0x0000000100000001ull  // a one in each 32-bit lane
#define LANE_TOP_BIT (UINT32_BITS - 1u)

ROW_STEP PIXEL_GROUP LoadGroup(const VOID *Address) {
  UINT64 Value;
  __builtin_memcpy(&Value, Address, sizeof(Value));
  return Value;
}
ROW_STEP VOID StoreGroup(VOID *Address, PIXEL_GROUP Group) { __builtin_memcpy(Address, &Group, sizeof(Group)); }
ROW_STEP PIXEL_GROUP RepeatValue(UINT32 Value) { return (UINT64)Value * LANE_ONES; }
ROW_STEP PIXEL_GROUP GroupOfValues(const UINT32 *Values) { return Values[0] | (UINT64)Values[1] << UINT32_BITS; }
ROW_STEP PIXEL_GROUP AndGroup(PIXEL_GROUP Group, PIXEL_GROUP Mask) { return Group & Mask; }
ROW_STEP PIXEL_GROUP SwapRedBlue(PIXEL_GROUP Group, PIXEL_GROUP Low, PIXEL_GROUP Middle, PIXEL_GROUP Third) {
  // The shifts carry bits across the two pixels only into bytes the masks
  // clear.
  return ((Group >> RED_BLUE_DISTANCE) & Low) | (Group & Middle) | ((Group << RED_BLUE_DISTANCE) & Third);
}

// Per 32-bit lane, the top bit set when the lane is not zero: the low 31
// bits added to all ones carry into it, without crossing into the next
// lane. Values that never reach bit 31 (Narrow) need only the addition.
ROW_STEP UINT64 NonZeroLanes(UINT64 Difference, BOOLEAN Narrow) {
  if (Narrow) {
    return Difference + LANE_LOW_BITS;
  }
  return Difference | ((Difference & LANE_LOW_BITS) + LANE_LOW_BITS);
}

ROW_STEP UINT32 PairChanges(UINT64 Difference, BOOLEAN Narrow) {
  UINT64 Top = NonZeroLanes(Difference, Narrow) & LANE_TOP_BITS;
  return (UINT32)((Top >> LANE_TOP_BIT) | (Top >> (LANE_TOP_BIT + UINT32_BITS - 1u))) & LowBits(GROUP_PIXELS);
}

ROW_STEP UINT32 GroupChanges(PIXEL_GROUP New, const UINT8 *Shadow, BOOLEAN Narrow) {
  return PairChanges(New ^ LoadGroup(Shadow), Narrow);
}

// All equal and all changed are told from an OR and an AND over the
// block; only a mixed block is taken apart pair by pair.
ROW_STEP UINT32 BlockChanges(const PIXEL_GROUP *New, const UINT8 *Shadow, BOOLEAN Narrow) {
  UINT64 Difference[BLOCK_PIXELS / GROUP_PIXELS];
  UINT64 Any = 0;
  UINT64 Every = ~0ull;
  for (UINT32 K = 0; K < BLOCK_PIXELS / GROUP_PIXELS; K++) {
    Difference[K] = New[K] ^ LoadGroup(Shadow + K * sizeof(PIXEL_GROUP));
    Any |= Difference[K];
    Every &= NonZeroLanes(Difference[K], Narrow);
  }
  if (Any == 0) {
    return 0;
  }
  if ((Every & LANE_TOP_BITS) == LANE_TOP_BITS) {
    return LowBits(BLOCK_PIXELS);
  }
  UINT32 Changed = 0;
  for (UINT32 K = 0; K < BLOCK_PIXELS / GROUP_PIXELS; K++) {
    Changed |= PairChanges(Difference[K], Narrow) << (K * GROUP_PIXELS);
  }
  return Changed;
}

#endif

#define GROUP_BYTES sizeof(PIXEL_GROUP)  // GROUP_PIXELS 32-bit pixels
static_assert(GROUP_BYTES == (UINTN)GROUP_PIXELS * PIXEL_BYTES_32, "a group is whole 32-bit pixels");
#define BLOCK_GROUPS (BLOCK_PIXELS / GROUP_PIXELS)

// --- Sources of new values ------------------------------------------------
//
// Each gives the new values of a group of pixels (Group) and of a single
// pixel (Value), counted from the start of the row segment. NARROW says
// that its values stay below bit 31 (24-bit colour).

// BLT pixels in the BGR layout: the pixel less its Reserved byte.
struct BGR_SOURCE {
  static const BOOLEAN NARROW = TRUE;
  const UINT8 *Row;
  PIXEL_GROUP Mask;
  VECTOR_FUNCTION ALWAYS_INLINE PIXEL_GROUP Group(UINTN Index) const {
    return AndGroup(LoadGroup(Row + Index * PIXEL_BYTES_32), Mask);
  }
  ALWAYS_INLINE UINT32 Value(UINTN Index) const { return LoadUint32(Row + Index * PIXEL_BYTES_32) & BGR8_VALUE_MASK; }
};

// BLT pixels in the RGB layout: red and blue swapped, Reserved dropped.
struct RGB_SOURCE {
  static const BOOLEAN NARROW = TRUE;
  const UINT8 *Row;
  PIXEL_GROUP Low;
  PIXEL_GROUP Middle;
  PIXEL_GROUP Third;
  VECTOR_FUNCTION ALWAYS_INLINE PIXEL_GROUP Group(UINTN Index) const {
    return SwapRedBlue(LoadGroup(Row + Index * PIXEL_BYTES_32), Low, Middle, Third);
  }
  ALWAYS_INLINE UINT32 Value(UINTN Index) const {
    return __builtin_bswap32(LoadUint32(Row + Index * PIXEL_BYTES_32)) >> 8;
  }
};

// BLT pixels in any other layout, packed one by one.
struct GENERIC_SOURCE {
  static const BOOLEAN NARROW = FALSE;
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Row;
  const PIXEL_LAYOUT *Layout;
  VECTOR_FUNCTION ALWAYS_INLINE PIXEL_GROUP Group(UINTN Index) const {
    UINT32 Values[GROUP_PIXELS];
    for (UINT32 K = 0; K < GROUP_PIXELS; K++) {
      Values[K] = Value(Index + K);
    }
    return GroupOfValues(Values);
  }
  ALWAYS_INLINE UINT32 Value(UINTN Index) const { return PackPixel(Layout, &Row[Index]); }
};

struct FILL_SOURCE {
  static const BOOLEAN NARROW = FALSE;
  UINT32 Colour;
  PIXEL_GROUP Colours;
  VECTOR_FUNCTION ALWAYS_INLINE PIXEL_GROUP Group(UINTN) const { return Colours; }
  ALWAYS_INLINE UINT32 Value(UINTN) const { return Colour; }
};

// Values already in the mode's layout.
struct VALUE_SOURCE {
  static const BOOLEAN NARROW = FALSE;
  const UINT8 *Row;
  VECTOR_FUNCTION ALWAYS_INLINE PIXEL_GROUP Group(UINTN Index) const { return LoadGroup(Row + Index * PIXEL_BYTES_32); }
  ALWAYS_INLINE UINT32 Value(UINTN Index) const { return LoadUint32(Row + Index * PIXEL_BYTES_32); }
};

// --- The row loop ---------------------------------------------------------

template <typename SOURCE>
VECTOR_FUNCTION ROW_STEP VOID WriteChangedRow(LINEAR_SURFACE *Surface, UINTN X0, UINTN Y, UINTN Count,
                                              const SOURCE &Source) {
  UINT8 *Shadow = ShadowPixel(Surface, X0, Y);
  CHANGE_RUN Run = {Surface, X0, Y, 0, FALSE};
  UINTN Index = 0;
  for (; Index + BLOCK_PIXELS <= Count; Index += BLOCK_PIXELS) {
    UINT8 *Old = Shadow + Index * PIXEL_BYTES_32;
    PIXEL_GROUP New[BLOCK_GROUPS];
    for (UINT32 K = 0; K < BLOCK_GROUPS; K++) {
      New[K] = Source.Group(Index + (UINTN)K * GROUP_PIXELS);
    }
    UINT32 Changed = BlockChanges(New, Old, SOURCE::NARROW);
    if (Changed != 0) {
      for (UINT32 K = 0; K < BLOCK_GROUPS; K++) {
        StoreGroup(Old + K * GROUP_BYTES, New[K]);
      }
    }
    TrackChanges(&Run, Changed, Index, BLOCK_PIXELS);
  }
  for (; Index + GROUP_PIXELS <= Count; Index += GROUP_PIXELS) {
    UINT8 *Old = Shadow + Index * PIXEL_BYTES_32;
    PIXEL_GROUP New = Source.Group(Index);
    UINT32 Changed = GroupChanges(New, Old, SOURCE::NARROW);
    if (Changed != 0) {
      StoreGroup(Old, New);
    }
    TrackChanges(&Run, Changed, Index, GROUP_PIXELS);
  }
  for (; Index < Count; Index++) {
    UINT8 *Old = Shadow + Index * PIXEL_BYTES_32;
    UINT32 New = Source.Value(Index);
    UINT32 Changed = (UINT32)(New != LoadUint32(Old));
    if (Changed != 0) {
      StoreUint32(Old, New);
    }
    TrackChanges(&Run, Changed, Index, 1);
  }
  EndRun(&Run, Count);
}

// Loops over rows hold their row loop inlined, so that the masks and
// colours are set up once per Blt. Each row's start is formed from its
// index, never by stepping on from the row before: a step after the last
// row would form a pointer far past the caller's buffer, whose pitch may
// be anything up to 2^64 - 1.
VECTOR_FUNCTION static VOID WriteBgrRows(LINEAR_SURFACE *Surface, const UINT8 *First, UINTN Pitch, UINTN X, UINTN Y,
                                         UINTN Width, UINTN Height) {
  BGR_SOURCE Source = {First, RepeatValue(BGR8_VALUE_MASK)};
  for (UINTN Row = 0; Row < Height; Row++) {
    Source.Row = First + Row * Pitch;
    WriteChangedRow(Surface, X, Y + Row, Width, Source);
  }
}

VECTOR_FUNCTION static VOID WriteRgbRows(LINEAR_SURFACE *Surface, const UINT8 *First, UINTN Pitch, UINTN X, UINTN Y,
                                         UINTN Width, UINTN Height) {
  RGB_SOURCE Source = {First, RepeatValue(COMPONENT_MASK << BYTE_FIELD_LOW),
                       RepeatValue(COMPONENT_MASK << BYTE_FIELD_MIDDLE),
                       RepeatValue(COMPONENT_MASK << BYTE_FIELD_HIGH)};
  for (UINTN Row = 0; Row < Height; Row++) {
    Source.Row = First + Row * Pitch;
    WriteChangedRow(Surface, X, Y + Row, Width, Source);
  }
}

VECTOR_FUNCTION static VOID WriteGenericRows(LINEAR_SURFACE *Surface, const UINT8 *First, UINTN Pitch, UINTN X, UINTN Y,
                                             UINTN Width, UINTN Height) {
  GENERIC_SOURCE Source = {(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)First, &Surface->Layout};
  for (UINTN Row = 0; Row < Height; Row++) {
    Source.Row = (const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)(First + Row * Pitch);
    WriteChangedRow(Surface, X, Y + Row, Width, Source);
  }
}

VOID WriteChangedBltRows(LINEAR_SURFACE *Surface, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *First, UINTN Pitch, UINTN X,
                         UINTN Y, UINTN Width, UINTN Height) {
  const UINT8 *Bytes = (const UINT8 *)First;
  switch (Surface->Layout.Packing) {
    case PixelPackBgr8: WriteBgrRows(Surface, Bytes, Pitch, X, Y, Width, Height); return;
    case PixelPackRgb8: WriteRgbRows(Surface, Bytes, Pitch, X, Y, Width, Height); return;
    default: WriteGenericRows(Surface, Bytes, Pitch, X, Y, Width, Height); return;  // PixelPackFields
  }
}

VECTOR_FUNCTION VOID WriteChangedFillRows(LINEAR_SURFACE *Surface, UINT32 Value, UINTN X, UINTN Y, UINTN Width,
                                          UINTN Height) {
  FILL_SOURCE Source = {Value, RepeatValue(Value)};
  for (UINTN Row = 0; Row < Height; Row++) {
    WriteChangedRow(Surface, X, Y + Row, Width, Source);
  }
}

VECTOR_FUNCTION VOID WriteChangedValueRow(LINEAR_SURFACE *Surface, const UINT8 *Source, UINTN X, UINTN Y, UINTN Width) {
  VALUE_SOURCE Values = {Source};
  WriteChangedRow(Surface, X, Y, Width, Values);
}
