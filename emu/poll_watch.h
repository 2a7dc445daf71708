// What a ROM has been doing lately, as far as a stopped call's message can
// say it: the ports it kept reading, the BIOS tick count it kept looking
// at, the time-stamp counter. Counted over the last stretch of the run
// (this one and the one before: the run is checked between stretches), so
// a wait the ROM is stuck in shows, not what it did at the start.
#pragma once

#include <cstdint>

namespace emu {

class PollWatch {
 public:
  void NotePortRead(uint16_t port);
  void NoteTickRead() { ++current_.tickReads; }
  void NoteTimestampRead() { ++current_.timestampReads; }
  // A new stretch begins; the one before it is kept.
  void NextStretch();
  void Clear();

  // "polling port 61h", "waiting for 40:6C to advance", "reading the
  // time-stamp counter", or "" when none of them stands out.
  void Describe(char* text, unsigned size) const;

 private:
  static constexpr unsigned kPorts = 4;
  struct Stretch {
    uint16_t port[kPorts] = {};
    uint64_t reads[kPorts] = {};
    uint64_t tickReads = 0;
    uint64_t timestampReads = 0;
  };
  Stretch current_;
  Stretch previous_;
};

}  // namespace emu
