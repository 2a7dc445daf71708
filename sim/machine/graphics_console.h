// The firmware's graphics console on a Graphics Output Protocol, behind
// ConOut, behaving as OVMF's does (learnt by running it on this driver's
// GOP, not from its sources):
//
// - When it starts it picks the first GOP mode of the first resolution of
//   its list (1280x800, 800x600, 640x480) that SetMode accepts, trying every
//   mode of each resolution, and clears that resolution with a VideoFill.
// - It offers ConOut's text modes whose 8x19 cells fit that resolution
//   (80x25, 100x31; 80x50 not at 800 lines) and lays each out centred in it.
// - On a text-mode change it calls SetMode for its mode again whenever the
//   GOP is in another one, and then clears its whole resolution. If that
//   SetMode fails, its text mode stays as it was and the error is ConOut's
//   answer.
// - It never looks at the GOP's resolution again: after a consumer's mode
//   set it still draws at the positions of its own resolution, and a fill
//   or glyph that falls outside the GOP's mode is refused by Blt.
//
// `followGop` makes a console that lays its grid out in whatever mode the
// GOP reports after its own request instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "efi/protocols/graphics_output.h"
#include "sim/firmware/platform.h"
#include "sim/hw/image.h"

namespace sim {

struct Resolution {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Resolution&) const = default;
};

struct GraphicsConsoleOptions {
  std::vector<Resolution> preferred = {{1280, 800}, {800, 600}, {640, 480}};
  bool followGop = false;
};

class GraphicsConsole final : public TextDevice {
 public:
  static constexpr uint32_t kCellWidth = 8;
  static constexpr uint32_t kCellHeight = 19;
  static constexpr Rgb kForeground{0xAA, 0xAA, 0xAA};  // light grey on black
  static constexpr Rgb kBackground{0, 0, 0};

  GraphicsConsole(Platform& platform, EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, GraphicsConsoleOptions options = {});
  ~GraphicsConsole() override;  // detaches from ConOut
  GraphicsConsole(const GraphicsConsole&) = delete;
  GraphicsConsole& operator=(const GraphicsConsole&) = delete;

  // Sets its mode, offers the text modes that fit, takes ConOut's current
  // one and attaches behind ConOut. EFI_UNSUPPORTED when no mode of its list
  // could be set.
  EFI_STATUS Start();

  // TextDevice
  EFI_STATUS SetMode(const TextMode& mode) override;
  void OutputString(std::u16string_view text) override;
  void ClearScreen() override;

  // The resolution it lays its text out in, and the text mode it is in.
  Resolution Screen() const { return screen_; }
  TextMode Text() const { return text_; }
  // The GOP modes it asked SetMode for, in order, and what each returned.
  const std::vector<uint32_t>& Requests() const { return requests_; }
  const std::vector<EFI_STATUS>& RequestResults() const { return requestResults_; }
  // Blt calls the GOP refused (fills and glyphs).
  unsigned RefusedBlts() const { return refusedBlts_; }

  // The failures, if any, of `screen` showing `text` in the cells from
  // (column, row) on, glyph for glyph, at the place this console draws them.
  std::vector<std::string> CheckText(const Image& screen, uint32_t column, uint32_t row,
                                     std::u16string_view text) const;

 private:
  void Layout(Resolution screen, const TextMode& mode);
  void Fill();
  void DrawCell(uint32_t column, uint32_t row, char16_t ch);
  void Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* buffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION op, UINTN x, UINTN y, UINTN width,
           UINTN height);

  Platform& platform_;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop_;
  GraphicsConsoleOptions options_;
  bool attached_ = false;
  uint32_t gopMode_ = 0;  // the GOP mode it chose at its start
  Resolution screen_;
  TextMode text_;
  uint32_t originX_ = 0;
  uint32_t originY_ = 0;
  uint32_t column_ = 0;
  uint32_t row_ = 0;
  std::vector<uint32_t> requests_;
  std::vector<EFI_STATUS> requestResults_;
  unsigned refusedBlts_ = 0;
};

}  // namespace sim
