// The variable LegacyBiosProviderControllers as users write it with the
// shell's setvar (UCS-2 from =L"...", ASCII from ="..."): the locations of
// the controllers to serve, and the values that are none of this, refused
// with what is wrong.
#include "provider/controller_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/provider/variable_bytes.h"

namespace provider {
namespace {

using provider_test::Ascii;
using provider_test::Ucs2;

TEST(ControllerChoice, ParsesLocationsAndRefusesWhatIsNone) {
  struct Case {
    const char *what;
    std::vector<uint8_t> value;
    std::vector<PciLocation> locations;  // empty: refused
    const char *problem = "";
  };
  const Case cases[] = {
      {"one, with its segment", Ucs2(u"0000:00:03.0"), {{0, 0, 3, 0}}},
      {"as the shell's ASCII string", Ascii("00:03.0;01:00.0"), {{0, 0, 3, 0}, {0, 1, 0, 0}}},
      {"segment left out, hex", Ucs2(u"1a:1F.7"), {{0, 0x1A, 0x1F, 7}}},
      {"spaces and a trailing separator", Ucs2(u" 0001:02:00.0 ;\t00:02.0 ;"), {{1, 2, 0, 0}, {0, 0, 2, 0}}},
      {"eight",
       Ascii("0:1.0;0:2.0;0:3.0;0:4.0;0:5.0;0:6.0;0:7.0;0:8.0"),
       {{0, 0, 1, 0},
        {0, 0, 2, 0},
        {0, 0, 3, 0},
        {0, 0, 4, 0},
        {0, 0, 5, 0},
        {0, 0, 6, 0},
        {0, 0, 7, 0},
        {0, 0, 8, 0}}},
      {"empty", {}, {}, "empty"},
      {"only separators", Ucs2(u" ; ;"), {}, "no PCI location"},
      {"nine", Ascii("0:1.0;0:2.0;0:3.0;0:4.0;0:5.0;0:6.0;0:7.0;0:8.0;0:9.0"), {}, "more than 8 controllers"},
      {"too long a value", std::vector<uint8_t>(kMaxControllerChoiceBytes + 1, ' '), {}, "longer than 512 bytes"},
      {"garbage first", Ucs2(u"video"), {}, "entry 1 is not a PCI location"},
      {"a device past 1Fh in the second", Ucs2(u"00:02.0;00:20.0"), {}, "entry 2 is not a PCI location"},
      {"a function missing in the third", Ascii("00:02.0;;00:03"), {}, "entry 3 is not a PCI location"},
      {"two locations without a separator", Ucs2(u"00:02.0 00:03.0"), {}, "entry 1 is not a PCI location"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ControllerChoices choices;
    char problem[96] = "";
    const bool parsed = ParseControllerChoices(c.value.data(), c.value.size(), choices, problem, sizeof problem);
    ASSERT_EQ(parsed, !c.locations.empty()) << problem;
    if (!parsed) {
      EXPECT_EQ(std::string(problem).rfind(c.problem, 0), 0u) << problem;
      continue;
    }
    ASSERT_EQ(choices.Count, c.locations.size());
    for (size_t i = 0; i < c.locations.size(); ++i) {
      EXPECT_EQ(choices.Entries[i], c.locations[i]) << "entry " << i + 1;
      EXPECT_TRUE(choices.Names(c.locations[i]));
    }
    EXPECT_FALSE(choices.Names({0, 0x7F, 0, 0}));
  }
}

}  // namespace
}  // namespace provider
