// The system table's ConOut: text modes chosen by the test, every SetMode
// and QueryMode recorded, printed text kept, and all of it passed on to the
// console device a test attaches.
#include "sim/firmware/internal.h"

namespace sim {

namespace {
constexpr int32_t kDefaultAttribute = 0x07;  // light grey on black
constexpr size_t kMaxStringChars = 1 << 16;  // bound on a string without its terminator
}  // namespace

// The protocol points at mode_ inside this object, so clients see later changes at once, and the
// pointer is good only while the console stays where it is. SetModes fills in the mode count and
// selects mode 0.
Console::Console(Checker& checker, Tpl& tpl) : checker_(checker), tpl_(tpl) {
  detail::FillConsole(protocol_);
  protocol_.Mode = &mode_;
  mode_.Attribute = kDefaultAttribute;
  mode_.CursorVisible = TRUE;
  SetModes({{80, 25, false}, {80, 50, false}});
}

// Goes back to mode 0 without telling the device or moving the cursor, and undoes an earlier
// SetMaxMode.
void Console::SetModes(std::vector<TextMode> modes) {
  modes_ = std::move(modes);
  mode_.MaxMode = static_cast<int32_t>(modes_.size());
  mode_.Mode = 0;
}

// Lets the advertised count differ from the real list; Usable then goes by the smaller of the two.
void Console::SetMaxMode(int32_t maxMode) { mode_.MaxMode = maxMode; }

// With two modes and MaxMode 5, mode 2 is refused by the list; with MaxMode 1, mode 1 is refused
// by the count. The sign test comes before the cast because -1 would turn into a huge unsigned
// limit.
bool Console::Usable(UINTN mode) const {
  return mode < modes_.size() && mode_.MaxMode > 0 && mode < static_cast<UINTN>(mode_.MaxMode);
}

// Common entry check of the services. The priority level is checked even when This is wrong, but
// only This decides the result.
bool Console::Ours(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const char* service) {
  tpl_.Require(TPL_NOTIFY, service);
  if (self != &protocol_) {
    checker_.Fail(std::string(service) + " called with a This that is not ConOut");
    return false;
  }
  return true;
}

EFI_STATUS Console::QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN mode, UINTN* columns, UINTN* rows) {
  if (!Ours(self, "ConOut->QueryMode")) {
    return EFI_INVALID_PARAMETER;
  }
  // Recorded before the mode is judged, so refused numbers show up too; calls with a foreign This
  // do not.
  queryModeCalls_.push_back(mode);
  if (!Usable(mode) || modes_[mode].queryFails) {
    return EFI_UNSUPPORTED;
  }
  // The mode is judged first: a bad mode with NULL outputs gives EFI_UNSUPPORTED.
  if (columns == nullptr || rows == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *columns = modes_[mode].columns;
  *rows = modes_[mode].rows;
  return EFI_SUCCESS;
}

EFI_STATUS Console::SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN mode) {
  if (!Ours(self, "ConOut->SetMode")) {
    return EFI_INVALID_PARAMETER;
  }
  setModeCalls_.push_back(mode);
  // A mode whose query fails cannot be set either.
  if (!Usable(mode) || modes_[mode].queryFails) {
    return EFI_UNSUPPORTED;
  }
  // The device first: while it changes its mode, ConOut still shows the
  // previous one.
  const TextMode wanted = modes_[mode];
  // Without a device the change always succeeds. The copy in wanted stays valid even if modes_ is
  // replaced during the call.
  EFI_STATUS status = device_ != nullptr ? device_->SetMode(wanted) : EFI_SUCCESS;
  // Mode and cursor are updated whatever the device answered; its status just goes back to the
  // caller.
  mode_.Mode = static_cast<int32_t>(mode);
  mode_.CursorColumn = 0;
  mode_.CursorRow = 0;
  return status;
}

EFI_STATUS Console::OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* text) {
  if (!Ours(self, "ConOut->OutputString") || text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  size_t length = 0;
  // The bound is tested before the character is read, so nothing beyond 65536 characters is
  // touched and longer text is cut there.
  while (length < kMaxStringChars && text[length] != u'\0') {
    ++length;
  }
  output_.append(text, length);
  if (device_ != nullptr) {
    device_->OutputString(std::u16string_view(text, length));
  }
  return EFI_SUCCESS;
}

EFI_STATUS Console::SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN attribute) {
  // The foreground takes the low four bits and the background the next three, so 7Fh is the
  // highest value: 1Fh is white on blue, 80h is refused.
  if (!Ours(self, "ConOut->SetAttribute") || attribute > 0x7F) {
    return EFI_UNSUPPORTED;
  }
  mode_.Attribute = static_cast<int32_t>(attribute);
  return EFI_SUCCESS;
}

EFI_STATUS Console::ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self) {
  if (!Ours(self, "ConOut->ClearScreen")) {
    return EFI_INVALID_PARAMETER;
  }
  if (device_ != nullptr) {
    device_->ClearScreen();
  }
  mode_.CursorColumn = 0;
  mode_.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS Console::SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN column, UINTN row) {
  if (!Ours(self, "ConOut->SetCursorPosition")) {
    return EFI_INVALID_PARAMETER;
  }
  auto current = static_cast<UINTN>(mode_.Mode);
  // The mode test guards the indexing when the list is empty. Positions count from 0, so 80 by 25
  // allows column 79 and row 24, but not row 25.
  if (current >= modes_.size() || column >= modes_[current].columns || row >= modes_[current].rows) {
    return EFI_UNSUPPORTED;
  }
  mode_.CursorColumn = static_cast<int32_t>(column);
  mode_.CursorRow = static_cast<int32_t>(row);
  return EFI_SUCCESS;
}

EFI_STATUS Console::EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, BOOLEAN visible) {
  if (!Ours(self, "ConOut->EnableCursor")) {
    return EFI_INVALID_PARAMETER;
  }
  mode_.CursorVisible = visible;
  return EFI_SUCCESS;
}

}  // namespace sim

// The EFIAPI entry points of ConOut.
namespace sim::detail {

namespace {
Console& Con(Platform& platform) { return platform.console(); }

// The verification flag is ignored and a reset only clears the screen, keeping mode and attribute.
// A wrong This is therefore reported under the name of ClearScreen.
EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, BOOLEAN) {
  return Guarded("ConOut->Reset", EFI_DEVICE_ERROR, [&](Platform& p) { return Con(p).ClearScreen(self); });
}
EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, CHAR16* text) {
  return Guarded("ConOut->OutputString", EFI_DEVICE_ERROR,
                 [&](Platform& p) { return Con(p).OutputString(self, text); });
}
// Accepts any string as printable without looking at This or the platform.
EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, CHAR16*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN mode, UINTN* columns, UINTN* rows) {
  return Guarded("ConOut->QueryMode", EFI_DEVICE_ERROR,
                 [&](Platform& p) { return Con(p).QueryMode(self, mode, columns, rows); });
}
EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN mode) {
  return Guarded("ConOut->SetMode", EFI_DEVICE_ERROR, [&](Platform& p) { return Con(p).SetMode(self, mode); });
}
EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN attribute) {
  return Guarded("ConOut->SetAttribute", EFI_DEVICE_ERROR,
                 [&](Platform& p) { return Con(p).SetAttribute(self, attribute); });
}
EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self) {
  return Guarded("ConOut->ClearScreen", EFI_DEVICE_ERROR, [&](Platform& p) { return Con(p).ClearScreen(self); });
}
EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN column, UINTN row) {
  return Guarded("ConOut->SetCursorPosition", EFI_DEVICE_ERROR,
                 [&](Platform& p) { return Con(p).SetCursorPosition(self, column, row); });
}
EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, BOOLEAN visible) {
  return Guarded("ConOut->EnableCursor", EFI_DEVICE_ERROR,
                 [&](Platform& p) { return Con(p).EnableCursor(self, visible); });
}
}  // namespace

// Sets the functions only; the Console constructor adds the Mode pointer. The functions find the
// console through the live platform and not through This, which is merely compared with the one
// protocol that the console owns.
void FillConsole(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& protocol) {
  protocol.Reset = Reset;
  protocol.OutputString = OutputString;
  protocol.TestString = TestString;
  protocol.QueryMode = QueryMode;
  protocol.SetMode = SetMode;
  protocol.SetAttribute = SetAttribute;
  protocol.ClearScreen = ClearScreen;
  protocol.SetCursorPosition = SetCursorPosition;
  protocol.EnableCursor = EnableCursor;
}

}  // namespace sim::detail
