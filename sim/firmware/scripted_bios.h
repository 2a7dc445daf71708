// A video BIOS whose answers a test scripts per function. It records every
// call with the register block going in and coming out. Functions without a
// script leave the registers as they were, which a VBE caller sees as a
// failed call (AX stays 0x4Fxx instead of 0x004F).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "sim/firmware/platform.h"

namespace sim {

class ScriptedBios : public VideoBios {
 public:
  using Handler = std::function<void(EFI_IA32_REGISTER_SET&)>;
  struct Call {
    EFI_IA32_REGISTER_SET in;
    EFI_IA32_REGISTER_SET out;
  };

  // Answers calls with exactly this AX (e.g. 0x4F02); takes precedence
  // over an AH handler.
  void On(uint16_t ax, Handler handler);
  // Answers calls with this AH (e.g. 0x00 set mode, 0x11 font functions).
  void OnAh(uint8_t ah, Handler handler);

  const std::vector<Call>& Calls() const { return calls_; }
  void Clear() { calls_.clear(); }

  void Int10(EFI_IA32_REGISTER_SET& regs) override;

 private:
  std::map<uint16_t, Handler> byAx_;
  std::map<uint8_t, Handler> byAh_;
  std::vector<Call> calls_;
};

}  // namespace sim
