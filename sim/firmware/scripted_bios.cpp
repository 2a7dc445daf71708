// The scripted video BIOS: dispatch on AX, then AH, and a record of calls.
#include "sim/firmware/scripted_bios.h"

namespace sim {

void ScriptedBios::On(uint16_t ax, Handler handler) { byAx_[ax] = std::move(handler); }

void ScriptedBios::OnAh(uint8_t ah, Handler handler) { byAh_[ah] = std::move(handler); }

void ScriptedBios::Int10(EFI_IA32_REGISTER_SET& regs) {
  Call call{regs, {}};
  if (auto it = byAx_.find(regs.X.AX); it != byAx_.end()) {
    it->second(regs);
  } else if (auto ah = byAh_.find(regs.H.AH); ah != byAh_.end()) {
    ah->second(regs);
  }
  call.out = regs;
  calls_.push_back(call);
}

}  // namespace sim
