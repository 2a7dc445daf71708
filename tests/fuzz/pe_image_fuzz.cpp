// The simulated firmware's PE32+ loader on arbitrary bytes as an image
// file. A file is loaded whole or refused with a PeError; a loaded image's
// sections and entry point lie inside its mapping. Nothing of it runs.
#include <cstdint>
#include <span>

#include "sim/pe/pe_image.h"
#include "tests/fuzz/finding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fuzz::Require;
  for (bool allowApplication : {false, true}) {
    try {
      sim::PeImage image = sim::PeImage::FromBytes({data, size}, "fuzz.efi", {allowApplication});
      for (const sim::MappedSection& section : image.Sections()) {
        Require(section.address >= image.Base() && section.bytes <= image.Size() &&
                    section.address - image.Base() <= image.Size() - section.bytes,
                "section " + section.name + " is mapped outside the image");
      }
      Require(image.Contains(reinterpret_cast<const void*>(image.EntryPoint())),
              "the entry point lies outside the image");
    } catch (const sim::PeError&) {
    }
  }
  return 0;
}
