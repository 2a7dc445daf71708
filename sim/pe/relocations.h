// Base relocations: the places in an image that hold absolute addresses and
// must move with it when it is not loaded at the address it was linked for.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/pe/pe_layout.h"

namespace sim::pe {

// The RVAs of the image's 64-bit addresses, read from its base relocation
// directory. Throws Refusal for a malformed block, a relocation type an x64
// image has no business with, or a fix-up outside the sections.
std::vector<uint32_t> ReadRelocations(const ImageLayout& layout, std::span<const uint8_t> file);

// Adds `delta` to each 64-bit address; `image` is the mapped image, which
// ReadRelocations has checked every fix-up against.
void ApplyRelocations(std::span<uint8_t> image, std::span<const uint32_t> fixups, uint64_t delta);

}  // namespace sim::pe
