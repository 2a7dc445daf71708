// The image's memcpy, memmove and memset (firmware/compiler_support.cpp),
// compiled here under their own names beside the C library's and checked
// against it: every length up to a few blocks at every alignment of both
// ends, random longer ones, overlaps in both directions. The bytes around
// the destination must come out as they went in.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#define MEMORY_ROUTINE(Name) Image_##Name
#include "firmware/compiler_support.cpp"

namespace test {
namespace {

constexpr size_t kGuard = 64;     // bytes checked on either side of a destination
constexpr size_t kShortMax = 80;  // lengths tried exhaustively: head, blocks, words, tail

std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

struct Shape {
  size_t length, sourceOffset, destinationOffset;
};

// Every short length at all 8 x 8 alignments, then random longer ones.
std::vector<Shape> Shapes(std::mt19937& random) {
  std::vector<Shape> shapes;
  for (size_t length = 0; length <= kShortMax; length++) {
    for (size_t source = 0; source < 8; source++) {
      for (size_t destination = 0; destination < 8; destination++) shapes.push_back({length, source, destination});
    }
  }
  for (int i = 0; i < 400; i++) {
    shapes.push_back({random() % 9000, random() % 16, random() % 16});
  }
  return shapes;
}

TEST(MemoryRoutines, CopyMatchesTheCLibrary) {
  std::mt19937 random(1);
  for (const Shape& shape : Shapes(random)) {
    const auto source = RandomBytes(random, shape.sourceOffset + shape.length + 1);  // never empty: no null pointer
    auto got = RandomBytes(random, kGuard + shape.destinationOffset + shape.length + kGuard);
    auto want = got;
    uint8_t* destination = got.data() + kGuard + shape.destinationOffset;
    EXPECT_EQ(Image_memcpy(destination, source.data() + shape.sourceOffset, shape.length), destination);
    std::memcpy(want.data() + kGuard + shape.destinationOffset, source.data() + shape.sourceOffset, shape.length);
    ASSERT_EQ(got, want) << "length " << shape.length << ", source +" << shape.sourceOffset << ", destination +"
                         << shape.destinationOffset;
  }
}

TEST(MemoryRoutines, MoveMatchesTheCLibraryOnOverlapsBothWays) {
  std::mt19937 random(2);
  auto check = [&](size_t length, size_t from, size_t to) {
    auto got = RandomBytes(random, kGuard + std::max(from, to) + length + kGuard);
    auto want = got;
    uint8_t* destination = got.data() + kGuard + to;
    EXPECT_EQ(Image_memmove(destination, got.data() + kGuard + from, length), destination);
    std::memmove(want.data() + kGuard + to, want.data() + kGuard + from, length);
    ASSERT_EQ(got, want) << "length " << length << " from +" << from << " to +" << to;
  };
  // Distances below one word, one block and beyond, up and down, at every
  // alignment; the same range (distance 0) included.
  for (size_t length = 0; length <= kShortMax; length++) {
    for (size_t base = 0; base < 8; base++) {
      for (size_t distance = 0; distance <= 40; distance++) {
        check(length, base, base + distance);
        check(length, base + distance, base);
      }
    }
  }
  for (int i = 0; i < 400; i++) {
    const size_t length = random() % 9000;
    const size_t distance = random() % (length + 64);
    const size_t base = random() % 16;
    check(length, base, base + distance);
    check(length, base + distance, base);
  }
}

TEST(MemoryRoutines, FillMatchesTheCLibrary) {
  std::mt19937 random(3);
  // Values beyond a byte: only the low 8 bits are stored.
  const int values[] = {0, 0xFF, 0x5A, -1, 0x1234, -200};
  for (const Shape& shape : Shapes(random)) {
    const int value = values[random() % std::size(values)];
    auto got = RandomBytes(random, kGuard + shape.destinationOffset + shape.length + kGuard);
    auto want = got;
    uint8_t* destination = got.data() + kGuard + shape.destinationOffset;
    EXPECT_EQ(Image_memset(destination, value, shape.length), destination);
    std::memset(want.data() + kGuard + shape.destinationOffset, value, shape.length);
    ASSERT_EQ(got, want) << "length " << shape.length << ", destination +" << shape.destinationOffset << ", value "
                         << value;
  }
}

}  // namespace
}  // namespace test
