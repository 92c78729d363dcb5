// Random bytes come from the system whole: every byte of a large request is filled.
#include "fcs/os/randombytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

TEST(TRandomBytesTest, FillsEveryByteOfEachRequest) {
  // Larger than one getrandom call gives, so that a short read left unfilled would show
  // as a tail that stays as it was.
  std::vector<std::byte> large(40 << 20, std::byte{0});
  RandomBytes(large);
  constexpr size_t kTail = 4096;
  EXPECT_TRUE(std::any_of(large.end() - kTail, large.end(), [](std::byte b) { return b != std::byte{0}; }));

  std::array<std::byte, 32> first{};
  std::array<std::byte, 32> second{};
  RandomBytes(first);
  RandomBytes(second);
  EXPECT_NE(first, second) << "two draws of 256 bits agree only by a fault";

  RandomBytes({});
}

}  // namespace
