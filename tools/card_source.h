// The card the simulated machine carries, from --bios FILE: a card profile
// (JSON), or an option ROM image (recognised by its 55AAh header), which the
// machine cannot run yet. Without a file, the built-in default card.
#pragma once

#include <filesystem>
#include <optional>

#include "sim/bios/card_profile.h"

namespace lvtool {

// Throws UsageError, naming the file, for a missing or unreadable file, a
// file that is neither kind, a profile the loader refuses and a ROM image.
sim::CardProfile LoadCard(const std::optional<std::filesystem::path>& file);

}  // namespace lvtool
