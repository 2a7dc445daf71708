// The port numbers of the Bochs VBE register interface ("DISPI") that
// QEMU's VGA-compatible models carry beside the VGA core: an index port
// and a data port, 16 bits each; older Bochs builds also answer the data
// register one port higher. Freestanding.
#pragma once

#include "efi/base.h"

namespace dispi {

inline constexpr UINT16 kIndexPort = 0x1CE;
inline constexpr UINT16 kDataPort = 0x1CF;
inline constexpr UINT16 kLastPort = 0x1D0;  // the data register's second port

}  // namespace dispi
