// The variable LegacyBiosProviderRom as users write it with the shell's
// setvar (UCS-2 from =L"...", ASCII from ="..."): entries with and without
// a PCI location, and the values that are none of this, refused with what
// is wrong. Which entry a controller takes.
#include "provider/rom_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/provider/variable_bytes.h"

namespace provider {
namespace {

using provider_test::Ascii;
using provider_test::Ucs2;

// Copies up to the NUL, so comparisons look at the characters rather than at pointers, and also
// depend on the parser terminating the path.
std::u16string Path(const RomChoice &choice) { return choice.Path; }

// What one parsed entry must hold, in the order the value lists them.
struct Entry {
  bool hasLocation;
  PciLocation location;
  std::u16string path;
};

// One value and its outcome: either the entries it yields or the start of the message that refuses
// it.
struct Parsed {
  const char *what;
  std::vector<uint8_t> value;
  std::vector<Entry> entries;  // empty: refused
  const char *problem = "";
};

TEST(RomChoice, ParsesPathsWithAndWithoutTheirControllersLocation) {
  // 260 characters, one more than fits beside the NUL, to hit the path limit exactly.
  const std::u16string longPath(kMaxRomPathChars, u'a');
  const Parsed cases[] = {
      {"a path", Ucs2(u"\\video.rom"), {{false, {}, u"\\video.rom"}}},
      {"as the shell's ASCII string", Ascii("\\roms\\igd.rom"), {{false, {}, u"\\roms\\igd.rom"}}},
      {"a location with its segment", Ucs2(u"0000:00:02.0 \\igd.rom"), {{true, {0, 0, 2, 0}, u"\\igd.rom"}}},
      {"a location without, hex", Ucs2(u"1a:1F.7 \\card rom.bin"), {{true, {0, 0x1A, 0x1F, 7}, u"\\card rom.bin"}}},
      {"two controllers, spaces, a trailing separator",
       Ucs2(u" 00:02.0  \\a.rom ; 0001:03:00.0 \\b.rom ;"),
       {{true, {0, 0, 2, 0}, u"\\a.rom"}, {true, {1, 3, 0, 0}, u"\\b.rom"}}},
      {"empty", {}, {}, "empty"},
      {"only separators", Ucs2(u" ; ;"), {}, "no file path"},
      {"a location without a path", Ucs2(u"00:02.0"), {}, "entry 1: no file path after the PCI location"},
      {"a location and spaces", Ucs2(u"00:02.0   "), {}, "entry 1: no file path after the PCI location"},
      {"a device past 1Fh", Ucs2(u"00:20.0 \\a.rom"), {}, "entry 1: its PCI location is not SS:BB:DD.F"},
      {"a function past 7", Ucs2(u"00:02.8 \\a.rom"), {}, "entry 1: its PCI location"},
      {"a colon too many", Ucs2(u"0:0:0:02.0 \\a.rom"), {}, "entry 1: its PCI location"},
      {"not hex", Ucs2(u"00:0g.0 \\a.rom"), {}, "entry 1: its PCI location"},
      {"the second entry", Ucs2(u"\\a.rom;00:02 \\b.rom"), {}, "entry 2: its PCI location"},
      {"a path too long", Ucs2(longPath), {}, "entry 1: a path longer than 259 characters"},
      {"too long a value", std::vector<uint8_t>(kMaxRomChoiceBytes + 2, 'a'), {}, "longer than 4096 bytes"},
      {"nine entries", Ucs2(u"\\1;\\2;\\3;\\4;\\5;\\6;\\7;\\8;\\9"), {}, "more than 8 entries"},
  };
  // The size and entry-count cases each sit just past their limit: 4098 bytes against 4096, and
  // nine entries against eight.
  for (const Parsed &c : cases) {
    SCOPED_TRACE(c.what);
    RomChoices choices;
    char problem[96] = "";
    const bool parsed = ParseRomChoices(c.value.data(), c.value.size(), choices, problem, sizeof problem);
    // Fatal on a mismatch, because the checks below rely on knowing whether the value was taken.
    ASSERT_EQ(parsed, !c.entries.empty()) << problem;
    if (!parsed) {
      // rfind from position 0 can match only at the start, so this is a prefix test: a case may
      // leave out the end of a message, such as "(hex)".
      EXPECT_EQ(std::string(problem).rfind(c.problem, 0), 0u) << problem;
      continue;
    }
    // Must hold before the loop, which indexes both lists by the expected count.
    ASSERT_EQ(choices.Count, c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(choices.Entries[i].HasLocation, c.entries[i].hasLocation);
      EXPECT_EQ(choices.Entries[i].Location, c.entries[i].location);
      EXPECT_EQ(Path(choices.Entries[i]), c.entries[i].path);
    }
  }
}

TEST(RomChoice, AControllerTakesTheEntryNamingItElseTheFirstVgaControllerTheOneWithout) {
  RomChoices choices;
  // The entry without a location stands between two that have one, so neither the first nor the
  // last position can explain a result.
  const std::vector<uint8_t> value = Ucs2(u"00:03.0 \\three.rom;\\any.rom;00:02.0 \\two.rom");
  char problem[96];
  ASSERT_TRUE(ParseRomChoices(value.data(), value.size(), choices, problem, sizeof problem));
  // Found by location alone, without being the first VGA controller.
  EXPECT_EQ(Path(*RomChoiceFor(choices, {0, 0, 2, 0}, false)), u"\\two.rom");
  EXPECT_EQ(Path(*RomChoiceFor(choices, {0, 0, 3, 0}, true)), u"\\three.rom") << "its own, first or not";
  // No entry names 00:01.0, so the first VGA controller falls back to the entry without a
  // location; the next check shows that another controller gets nothing.
  EXPECT_EQ(Path(*RomChoiceFor(choices, {0, 0, 1, 0}, true)), u"\\any.rom");
  EXPECT_EQ(RomChoiceFor(choices, {0, 0, 1, 0}, false), nullptr);
  // Bus, device and function match the last entry, whose omitted segment means 0 and not "any".
  EXPECT_EQ(RomChoiceFor(choices, {1, 0, 2, 0}, false), nullptr) << "another segment";
}

}  // namespace
}  // namespace provider
