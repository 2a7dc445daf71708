// The provider's messages. What went wrong with a ROM is worth a line on the
// firmware's console, on a machine that has no other way to tell; what went
// right (a ROM initialised, an installed ROM handed back, the display hook
// called) is for whoever watches the firmware's debug port, and says
// nothing where there is none.
#include <cstdarg>
#include <cstdio>

#include "firmware/firmware_lib.h"
#include "provider/provider.h"

namespace provider {
namespace {

constexpr UINTN kLineChars = 256;
constexpr char kPrefix[] = "LegacyBiosProvider: ";

// QEMU's debug console (isa-debugcon), where OVMF's own debug output goes:
// port 402h, which reads back E9h when the device is there.
constexpr UINT16 kDebugPort = 0x402;
constexpr UINT8 kDebugPortReadback = 0xE9;

enum class DebugPortState : UINT8 { Unknown, Present, Absent };
DebugPortState mDebugPort = DebugPortState::Unknown;

UINT8 PortIn(UINT16 Port) {
  UINT8 Value;
  asm volatile("inb %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

void PortOut(UINT16 Port, UINT8 Value) { asm volatile("outb %0, %1" : : "a"(Value), "Nd"(Port)); }

bool DebugPortPresent() {
  if (mDebugPort == DebugPortState::Unknown) {
    mDebugPort = PortIn(kDebugPort) == kDebugPortReadback ? DebugPortState::Present : DebugPortState::Absent;
  }
  return mDebugPort == DebugPortState::Present;
}

void ToDebugPort(const char *Text) {
  if (!DebugPortPresent()) return;
  for (const char *At = kPrefix; *At != '\0'; ++At) PortOut(kDebugPort, static_cast<UINT8>(*At));
  for (const char *At = Text; *At != '\0'; ++At) PortOut(kDebugPort, static_cast<UINT8>(*At));
  PortOut(kDebugPort, '\n');
}

void ToConsole(const char *Text) {
  CHAR16 Line[sizeof kPrefix + kLineChars + 2];
  UINTN Length = 0;
  for (const char *At = kPrefix; *At != '\0'; ++At) Line[Length++] = static_cast<CHAR16>(*At);
  for (const char *At = Text; *At != '\0'; ++At) Line[Length++] = static_cast<CHAR16>(static_cast<UINT8>(*At));
  Line[Length++] = u'\r';
  Line[Length++] = u'\n';
  Line[Length] = 0;
  if (gST != nullptr && gST->ConOut != nullptr) {
    gST->ConOut->OutputString(gST->ConOut, Line);
  }
}

}  // namespace

void Say(const char *Format, ...) {
  char Text[kLineChars];
  va_list Args;
  va_start(Args, Format);
  std::vsnprintf(Text, sizeof Text, Format, Args);
  va_end(Args);
  ToDebugPort(Text);
  ToConsole(Text);
}

void Note(const char *Format, ...) {
  char Text[kLineChars];
  va_list Args;
  va_start(Args, Format);
  std::vsnprintf(Text, sizeof Text, Format, Args);
  va_end(Args);
  ToDebugPort(Text);
}

}  // namespace provider
