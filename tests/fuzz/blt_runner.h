// Runs Blt steps against a back-end and a per-pixel model of its screen,
// and checks each call as the Graphics Output Protocol defines it:
//   - an operation of 4 or more, a zero width or height, a rectangle that
//     leaves the screen, or a buffer-side rectangle that no buffer in the
//     address space can hold is EFI_INVALID_PARAMETER, and then nothing is
//     touched: no PCI I/O call, no byte of the caller's buffer or screen;
//   - any other call is EFI_SUCCESS, makes no PCI I/O access that fails,
//     leaves the screen as the model says, writes no byte of the caller's
//     buffer outside its rectangle (nor any byte at all unless it reads the
//     screen), and returns at the caller's TPL;
//   - a call during which a PCI I/O access fails (the step can make one
//     fail) returns EFI_DEVICE_ERROR. From then on the screen may keep old
//     pixels, so it is no longer compared, nor is what a back-end reads
//     back from the hardware; a back-end that reads back from its own copy
//     must still give the model's pixels.
// Rows of the caller's buffer are Delta bytes apart (Width x 4 for 0), and
// a pixel is its four bytes at row start + x x 4, whatever the alignment.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/firmware/platform.h"
#include "sim/hw/vga_controller.h"
#include "tests/fuzz/blt_call.h"
#include "tests/fuzz/blt_script.h"
#include "tests/fuzz/finding.h"

namespace fuzz {

using BltPixel = EFI_GRAPHICS_OUTPUT_BLT_PIXEL;

// What the screen should hold, pixel by pixel, and the hardware's view of it.
class ScreenModel {
 public:
  virtual ~ScreenModel() = default;
  virtual uint64_t Width() const = 0;
  virtual uint64_t Height() const = 0;
  // What the screen stores for a BLT pixel written to it.
  virtual uint32_t Store(const BltPixel& pixel) const = 0;
  // The BLT pixel that reading a stored value gives.
  virtual BltPixel Load(uint32_t stored) const = 0;
  // Whether the hardware shows exactly the model; a description of the
  // first difference otherwise.
  virtual std::string CompareHardware(const std::vector<uint32_t>& screen) const = 0;
  // Whether reading the screen back reads the hardware (rather than a copy
  // that the back-end keeps).
  virtual bool ReadsBackHardware() const = 0;
};

// Largest caller's buffer a step gets; larger rectangles are not called.
inline constexpr uint64_t kMaxBufferBytes = 1ull << 20;

class BltRunner {
 public:
  BltRunner(sim::Platform& platform, sim::VgaController& controller, EFI_GRAPHICS_OUTPUT_PROTOCOL* gop,
            const ScreenModel& model, uint64_t pixelBudget)
      : platform_(platform),
        controller_(controller),
        gop_(gop),
        model_(model),
        screen_(Scratch()),
        budget_(pixelBudget) {
    screen_.assign(model.Width() * model.Height(), model.Store(BltPixel{}));
  }

  void Run(const std::vector<BltStep>& steps) {
    RequireHardware("before the first Blt");
    for (size_t index = 0; index < steps.size(); index++) {
      Step(steps[index], "step " + std::to_string(index) + " (" + steps[index].call.Describe() + ")");
    }
  }

 private:
  // The model's screen outlives the run: one allocation for the whole
  // fuzzing session instead of a screen's worth of fresh pages per input.
  static std::vector<uint32_t>& Scratch() {
    static std::vector<uint32_t> screen;
    return screen;
  }

  static bool Fits(uint64_t start, uint64_t length, uint64_t limit) {
    return length <= limit && start <= limit - length;
  }

  bool ScreenRectangleValid(const BltRequest& call) const {
    const uint64_t w = model_.Width();
    const uint64_t h = model_.Height();
    auto fits = [&](uint64_t x, uint64_t y) { return Fits(x, call.width, w) && Fits(y, call.height, h); };
    switch (call.operation) {
      case EfiBltVideoToBltBuffer: return fits(call.sourceX, call.sourceY);
      case EfiBltVideoToVideo: return fits(call.destinationX, call.destinationY) && fits(call.sourceX, call.sourceY);
      default: return fits(call.destinationX, call.destinationY);
    }
  }

  uint64_t FailedAccesses() const {
    uint64_t errors = 0;
    for (size_t op = 0; op < sim::kPciOpCount; op++) {
      errors += controller_.Log().Counter(static_cast<sim::PciOp>(op)).errors;
    }
    return errors;
  }

  void RequireHardware(const std::string& when) const {
    if (hardwareStale_) {
      return;
    }
    std::string difference = model_.CompareHardware(screen_);
    Require(difference.empty(),
            "the screen does not show what the Graphics Output Protocol defines " + when + ": " + difference);
  }

  static BltPixel PixelAt(const std::vector<uint8_t>& buffer, uint64_t offset) {
    BltPixel pixel;
    std::memcpy(&pixel, buffer.data() + offset, sizeof pixel);
    return pixel;
  }

  uint64_t RowPitch(const BltRequest& call) const { return call.delta != 0 ? call.delta : call.width * 4; }

  // What the call does to the model's screen and to the caller's buffer.
  void Apply(const BltRequest& call, std::vector<uint8_t>& buffer) {
    const uint64_t w = model_.Width();
    const uint64_t pitch = RowPitch(call);
    auto bufferOffset = [&](uint64_t x, uint64_t y) { return y * pitch + x * 4; };
    switch (call.operation) {
      case EfiBltVideoFill: {
        const uint32_t stored = model_.Store(PixelAt(buffer, 0));
        for (uint64_t y = 0; y < call.height; y++) {
          std::fill_n(&screen_[(call.destinationY + y) * w + call.destinationX], call.width, stored);
        }
        break;
      }
      case EfiBltVideoToBltBuffer:
        for (uint64_t y = 0; y < call.height; y++) {
          for (uint64_t x = 0; x < call.width; x++) {
            BltPixel pixel = model_.Load(screen_[(call.sourceY + y) * w + call.sourceX + x]);
            std::memcpy(buffer.data() + bufferOffset(call.destinationX + x, call.destinationY + y), &pixel,
                        sizeof pixel);
          }
        }
        break;
      case EfiBltBufferToVideo:
        for (uint64_t y = 0; y < call.height; y++) {
          for (uint64_t x = 0; x < call.width; x++) {
            screen_[(call.destinationY + y) * w + call.destinationX + x] =
                model_.Store(PixelAt(buffer, bufferOffset(call.sourceX + x, call.sourceY + y)));
          }
        }
        break;
      default: {  // as if the whole source were read before anything is written
        std::vector<uint32_t> source(call.width * call.height);
        for (uint64_t y = 0; y < call.height; y++) {
          std::copy_n(&screen_[(call.sourceY + y) * w + call.sourceX], call.width, &source[y * call.width]);
        }
        for (uint64_t y = 0; y < call.height; y++) {
          std::copy_n(&source[y * call.width], call.width, &screen_[(call.destinationY + y) * w + call.destinationX]);
        }
        break;
      }
    }
  }

  void Step(const BltStep& step, const std::string& what) {
    const BltRequest& call = step.call;
    const bool knownOperation = call.operation < EfiGraphicsOutputBltOperationMax;
    const std::optional<uint64_t> extent = BufferExtent(call);
    const bool valid =
        knownOperation && call.width != 0 && call.height != 0 && ScreenRectangleValid(call) && extent.has_value();
    if (valid && (*extent > kMaxBufferBytes || call.width * call.height > budget_)) {
      return;  // a legitimate call too big for this run
    }
    if (valid) {
      budget_ -= call.width * call.height;
    }
    // An exact-size heap block: the sanitizer sees any byte past it.
    const uint64_t bytes = std::max<uint64_t>(valid ? *extent : 0, sizeof(BltPixel));
    std::vector<uint8_t> buffer(bytes);
    for (uint64_t i = 0; i < bytes; i++) {
      buffer[i] = uint8_t((step.pattern * 0x9E3779B1u + i * 0x85EBCA77u) >> 13);
    }
    std::vector<uint8_t> expected = buffer;
    const bool nullBuffer = step.nullBuffer && call.operation == EfiBltVideoToVideo;

    const uint64_t callsBefore = controller_.Log().TotalCalls();
    const uint64_t failedBefore = FailedAccesses();
    const EFI_TPL tpl = platform_.tpl().Current();
    if (step.faultNth != 0) {
      static constexpr sim::PciOp kFaultable[] = {sim::PciOp::MemWrite, sim::PciOp::MemRead, sim::PciOp::IoWrite,
                                                  sim::PciOp::CopyMem};
      controller_.Log().InjectFault({kFaultable[step.faultAccess % 4], step.faultNth, sim::FaultAction::Fail});
    }
    EFI_STATUS status = CallBlt(gop_, nullBuffer ? nullptr : reinterpret_cast<BltPixel*>(buffer.data()), call);
    controller_.Log().ClearFaults();
    Require(platform_.tpl().Current() == tpl, what + ": returned at another TPL");
    RequireNoViolations(platform_, what);

    if (!valid) {
      Require(status == EFI_INVALID_PARAMETER, what + ": an invalid call returned " + Hex(status) +
                                                   (knownOperation && extent.has_value() ? ""
                                                    : knownOperation ? " (its buffer-side rectangle ends beyond 2^64)"
                                                                     : " (an undefined operation)"));
      Require(controller_.Log().TotalCalls() == callsBefore, what + ": an invalid call touched the hardware");
      Require(buffer == expected, what + ": an invalid call wrote the caller's buffer");
      RequireHardware("after " + what);
      return;
    }
    const uint64_t failed = FailedAccesses() - failedBefore;
    if (step.faultNth != 0 && failed != 0) {
      Require(status == EFI_DEVICE_ERROR, what + ": returned " + Hex(status) + " although " + std::to_string(failed) +
                                              " of its PCI I/O accesses failed");
      hardwareStale_ = true;
    } else {
      Require(status == EFI_SUCCESS, what + ": returned " + Hex(status));
      Require(failed == 0, what + ": " + std::to_string(failed) +
                               " PCI I/O access(es) failed, and the screen keeps what they should have drawn");
    }
    Apply(call, expected);
    if (hardwareStale_ && model_.ReadsBackHardware()) {
      return;
    }
    for (uint64_t i = 0; i < bytes; i++) {
      if (buffer[i] != expected[i]) {
        Finding(what + ": byte " + std::to_string(i) + " of the caller's buffer is " + Hex(buffer[i]) + ", expected " +
                Hex(expected[i]) +
                (call.operation == EfiBltVideoToBltBuffer ? " (pixel read back, or a write outside the rectangle)"
                                                          : " (the call may only read the buffer)"));
      }
    }
    RequireHardware("after " + what);
  }

  sim::Platform& platform_;
  sim::VgaController& controller_;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop_;
  const ScreenModel& model_;
  std::vector<uint32_t>& screen_;
  uint64_t budget_;
  bool hardwareStale_ = false;  // a write failed: the screen may keep old pixels
};

}  // namespace fuzz
