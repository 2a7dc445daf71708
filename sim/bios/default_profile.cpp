// The default card, compiled in: tools and demos run on it without reading
// any file.
#include <cstddef>
#include <string_view>

#include "sim/bios/profile_loader.h"

namespace sim {
namespace bios {
extern const unsigned char kDefaultProfileJson[];
extern const std::size_t kDefaultProfileJsonSize;
}  // namespace bios

const CardProfile& DefaultProfile() {
  static const CardProfile card = ParseProfile(
      std::string_view(reinterpret_cast<const char*>(bios::kDefaultProfileJson), bios::kDefaultProfileJsonSize),
      "built-in default.json");
  return card;
}

}  // namespace sim
