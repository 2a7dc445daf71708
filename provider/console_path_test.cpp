// ConOut given an instance for the video child: the variable comes from the
// firmware's store and is outside input, so every malformed path must be
// refused without reading past it, and a good one must change in exactly
// one place, the controller's own instance kept.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "provider/console_path.h"

namespace provider {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kRoot = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00};  // PciRoot(0)
Bytes Pci(uint8_t device) { return {0x01, 0x01, 0x06, 0x00, 0x00, device}; }
const Bytes kAdr = {0x02, 0x03, 0x08, 0x00, 0x00, 0x01, 0x01, 0x80};  // AcpiAdr(0x80010100)
const Bytes kUart = {0x03, 0x0E, 0x13, 0x00, 0, 0, 0, 0, 0x00, 0xC2, 0x01, 0, 0, 0, 0, 0, 0x08, 0x01, 0x01};
const Bytes kEndInstance = {0x7F, 0x01, 0x04, 0x00};
const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

struct Result {
  ConsolePathVerdict verdict;
  Bytes out;
};

Result Rename(const Bytes &variable, const Bytes &controller, size_t spare = 4 + 18 + 8) {
  Bytes out(variable.size() + spare, 0xEE);
  UINTN size = 0;
  auto verdict = NameChildInConsolePath(variable.data(), variable.size(),
                                        reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(controller.data()),
                                        out.data(), out.size(), size);
  out.resize(verdict == ConsolePathVerdict::Renamed ? size : 0);
  return {verdict, out};
}

const Bytes kCard = Join({kRoot, Pci(1), kEnd});
const Bytes kSerial = Join({kRoot, Pci(0x1F), kUart});

TEST(ConsolePath, TheChildsInstanceFollowsTheControllersWhereverItStands) {
  const Bytes child = Join({kRoot, Pci(1), kAdr});
  // As the firmware leaves it for a card it has no driver for: the card first...
  Result first = Rename(Join({kRoot, Pci(1), kEndInstance, kSerial, kEnd}), kCard);
  EXPECT_EQ(first.verdict, ConsolePathVerdict::Renamed);
  EXPECT_EQ(first.out, Join({kRoot, Pci(1), kEndInstance, child, kEndInstance, kSerial, kEnd}));
  // ...or last, after the serial console, and as the only instance.
  Result last = Rename(Join({kSerial, kEndInstance, kRoot, Pci(1), kEnd}), kCard);
  EXPECT_EQ(last.out, Join({kSerial, kEndInstance, kRoot, Pci(1), kEndInstance, child, kEnd}));
  EXPECT_EQ(Rename(Join({kRoot, Pci(1), kEnd}), kCard).out, Join({kRoot, Pci(1), kEndInstance, child, kEnd}));
  // What the next boot finds, after the firmware put its controller
  // instance back where it was: nothing to write.
  EXPECT_EQ(Rename(first.out, kCard).verdict, ConsolePathVerdict::NamesChild);
}

TEST(ConsolePath, AVariableThatNeedsNoChangeIsLeftAlone) {
  struct Case {
    const char *what;
    Bytes variable;
    ConsolePathVerdict verdict;
  } cases[] = {
      {"names a child already (the firmware's own driver)", Join({kRoot, Pci(1), kAdr, kEndInstance, kSerial, kEnd}),
       ConsolePathVerdict::NamesChild},
      {"names the child after the bare controller", Join({kRoot, Pci(1), kEndInstance, kRoot, Pci(1), kAdr, kEnd}),
       ConsolePathVerdict::NamesChild},
      {"names another card only", Join({kRoot, Pci(2), kEndInstance, kSerial, kEnd}), ConsolePathVerdict::NoInstance},
      {"serial only", Join({kSerial, kEnd}), ConsolePathVerdict::NoInstance},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Rename(c.variable, kCard).verdict, c.verdict) << c.what;
  }
}

TEST(ConsolePath, MalformedVariablesAreRefused) {
  Bytes zeroLength = Join({kRoot, Pci(1), kEnd});
  zeroLength[12 + 2] = 0;  // the PCI node's length
  Bytes pastTheEnd = Join({kRoot, Pci(1), kEnd});
  pastTheEnd[12 + 2] = 0x40;
  struct Case {
    const char *what;
    Bytes variable;
  } cases[] = {
      {"empty", {}},
      {"no end node", Join({kRoot, Pci(1)})},
      {"a cut node", Join({kRoot, Pci(1), {0x7F, 0xFF}})},
      {"a node of length 0", zeroLength},
      {"a node longer than the variable", pastTheEnd},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Rename(c.variable, kCard).verdict, ConsolePathVerdict::Malformed) << c.what;
  }
}

TEST(ConsolePath, TooSmallAnOutputIsRefused) {
  EXPECT_EQ(Rename(Join({kRoot, Pci(1), kEnd}), kCard, 4 + 18 + 7).verdict, ConsolePathVerdict::NoRoom);
}

}  // namespace
}  // namespace provider
