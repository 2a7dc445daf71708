// Task priority: RaiseTPL/RestoreTPL with their rules checked, and event
// notifications that land at chosen moments, the way a timer interrupt
// would on real hardware.
#include <algorithm>

#include "sim/firmware/internal.h"

namespace sim {

using detail::TplText;

EFI_TPL Tpl::Raise(EFI_TPL newTpl) {
  EFI_TPL old = current_;
  if (newTpl < current_) {
    checker_.Fail("RaiseTPL(" + TplText(newTpl) + ") below the current " + TplText(current_));
    return old;
  }
  if (newTpl > TPL_HIGH_LEVEL) {
    checker_.Fail("RaiseTPL(" + TplText(newTpl) + ") above TPL_HIGH_LEVEL");
    return old;
  }
  current_ = newTpl;
  return old;
}

void Tpl::Restore(EFI_TPL oldTpl) {
  if (oldTpl > current_) {
    checker_.Fail("RestoreTPL(" + TplText(oldTpl) + ") above the current " + TplText(current_));
    return;
  }
  current_ = oldTpl;
  Dispatch();
}

void Tpl::Require(EFI_TPL maxTpl, const char* service) {
  if (current_ > maxTpl) {
    checker_.Fail(std::string(service) + " called at " + TplText(current_) + ", above " + TplText(maxTpl));
  }
}

void Tpl::ScheduleAt(InterruptPoint point, uint64_t nth, EFI_TPL notifyTpl, std::function<void()> notify) {
  scheduled_.push_back({point, std::max<uint64_t>(nth, 1), notifyTpl, std::move(notify)});
}

void Tpl::Reach(InterruptPoint point) {
  // Collect first: a notification may schedule more or reach points itself.
  std::vector<Pending> due;
  for (auto it = scheduled_.begin(); it != scheduled_.end();) {
    if (it->point == point && --it->remaining == 0) {
      due.push_back({it->tpl, std::move(it->notify)});
      it = scheduled_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& item : due) {
    Signal(item.tpl, std::move(item.notify));
  }
}

void Tpl::Signal(EFI_TPL notifyTpl, std::function<void()> notify) {
  pending_.push_back({notifyTpl, std::move(notify)});
  Dispatch();
}

// Runs every pending notification whose level is above the current one,
// highest level first, each at its own level.
void Tpl::Dispatch() {
  for (;;) {
    auto best = pending_.end();
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->tpl > current_ && (best == pending_.end() || it->tpl > best->tpl)) {
        best = it;
      }
    }
    if (best == pending_.end()) {
      return;
    }
    Pending item = std::move(*best);
    pending_.erase(best);
    Run(std::move(item));
  }
}

void Tpl::Run(Pending item) {
  EFI_TPL interrupted = current_;
  current_ = item.tpl;
  try {
    item.notify();
  } catch (const std::exception& error) {
    checker_.Fail(std::string("event notification threw: ") + error.what());
  } catch (...) {
    checker_.Fail("event notification threw");
  }
  if (current_ != item.tpl) {
    checker_.Fail("event notification at " + TplText(item.tpl) + " returned at " + TplText(current_));
  }
  current_ = interrupted;
}

}  // namespace sim
