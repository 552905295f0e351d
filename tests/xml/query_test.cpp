#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "xml/BaseVisitor.h"
#include "xml_test_util.h"

namespace qel::xml {
namespace {

TEST(ConvertToUnsigned, SaturatesAndNeedsTheWholeText) {
  unsigned value = 0;
  EXPECT_TRUE(convert_to_unsigned("4294967296", &value, 0));
  EXPECT_EQ(value, 4294967295u);
  EXPECT_FALSE(convert_to_unsigned("5 ", &value, 10));
  std::uint64_t wide = 0;
  EXPECT_TRUE(convert_to_unsigned64("0x100000000", &wide, 0));
  EXPECT_EQ(wide, 4294967296ull);
}

}  // namespace
}  // namespace qel::xml
