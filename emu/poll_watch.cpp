/*
 * Tallies port, tick and time-stamp reads in the current stretch, which NextStretch moves to the
 * previous one. Describe adds the two together, so a wait still shows just after a new stretch has
 * begun.
 */
#include "emu/poll_watch.h"

#include <cstdio>

namespace emu {

void PollWatch::NotePortRead(uint16_t port) {
  unsigned fewest = 0;
  for (unsigned i = 0; i < kPorts; ++i) {
    if (current_.reads[i] != 0 && current_.port[i] == port) {
      ++current_.reads[i];
      return;
    }
    // An unused slot has zero reads, so it is taken before any counted port is dropped: counts 5,
    // 2, 0, 0 pick slot 2.
    if (current_.reads[i] < current_.reads[fewest]) fewest = i;
  }
  // A port not yet among the few counted takes the place of the least read.
  current_.port[fewest] = port;
  current_.reads[fewest] = 1;
}

void PollWatch::NextStretch() {
  previous_ = current_;
  current_ = {};
}

void PollWatch::Clear() {
  previous_ = {};
  current_ = {};
}

void PollWatch::Describe(char* text, unsigned size) const {
  // The most read port of both stretches together.
  const Stretch* const stretches[] = {&previous_, &current_};
  uint16_t port = 0;
  uint64_t portReads = 0;
  for (const Stretch* stretch : stretches) {
    for (unsigned i = 0; i < kPorts; ++i) {
      if (stretch->reads[i] == 0) continue;
      uint64_t reads = 0;
      for (const Stretch* other : stretches) {
        for (unsigned j = 0; j < kPorts; ++j) {
          // Matched by number, as a port may sit in different slots: 300 reads before and 200 now
          // make 500.
          if (other->reads[j] != 0 && other->port[j] == stretch->port[i]) reads += other->reads[j];
        }
      }
      if (reads > portReads) {
        port = stretch->port[i];
        portReads = reads;
      }
    }
  }
  const uint64_t tickReads = previous_.tickReads + current_.tickReads;
  const uint64_t timestampReads = previous_.timestampReads + current_.timestampReads;
  // Ticks win a tie with the port; time-stamp reads are named only when both other counts are
  // zero.
  if (tickReads != 0 && tickReads >= portReads) {
    std::snprintf(text, size, "waiting for 40:6C to advance");
  } else if (portReads != 0) {
    std::snprintf(text, size, "polling port %02Xh", port);
  } else if (timestampReads != 0) {
    std::snprintf(text, size, "reading the time-stamp counter");
  } else if (size != 0) {
    text[0] = '\0';
  }
}

}  // namespace emu
