// Device model: initial values, fractional-count rounding and preconditions.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/DeviceModel.h"
#include "model_test_util.h"

namespace qel::dmodel {
namespace {

using qel::board::test::assertion_pattern;

// A fresh model reports version 1, which equals VersionCount, while VERSION_0_9 is 0, so setting
// that version below is a visible change. Only the high fmax starts above zero.
TEST(DeviceModelState, FreshModelAndSetters) {
  DeviceModel model;
  EXPECT_EQ(model.get_version(), 1);
  EXPECT_EQ(model.get_version(), DeviceModel::VersionCount);
  EXPECT_EQ(model.get_high_fmax(), 175.0f);
  EXPECT_EQ(model.get_expected_fmax(), 0.0f);
  EXPECT_EQ(model.get_min_fmax(), 0.0f);
  EXPECT_EQ(model.get_target_model_file(), "");
  EXPECT_FALSE(model.has_resources());

  // These values are exactly representable as floats, so EXPECT_EQ can compare them without a
  // tolerance.
  model.set_expected_fmax(240.5f);
  model.set_min_fmax(100.0f);
  model.set_high_fmax(300.0f);
  model.set_version(DeviceModel::VERSION_0_9);
  model.set_target_model_file("target.xml");
  EXPECT_EQ(model.get_expected_fmax(), 240.5f);
  EXPECT_EQ(model.get_min_fmax(), 100.0f);
  EXPECT_EQ(model.get_high_fmax(), 300.0f);
  EXPECT_EQ(model.get_version(), 0);
  EXPECT_EQ(model.get_target_model_file(), "target.xml");

  // The model takes over both objects, so the test deletes neither. The second call releases the
  // first one, which must not be used afterwards. The address check shows that the model keeps the
  // given object and not a copy.
  auto* first = new DeviceResources;
  auto* second = new DeviceResources;
  second->set_num_rams(7);
  model.set_resources(first);
  model.set_resources(second);
  EXPECT_EQ(&model.get_resources(), second);
  EXPECT_EQ(model.get_resources().get_num_rams(), 7u);
}

TEST(DeviceResourcesState, StartAtZeroAndStoreCounts) {
  DeviceResources resources;
  EXPECT_EQ(resources.get_num_les() + resources.get_num_ffs() + resources.get_num_rams() +
                resources.get_num_dsps() + resources.get_num_mlabs(),
            0u);
  resources.set_num_les(1);
  resources.set_num_ffs(2);
  resources.set_num_rams(3);
  // The largest 32-bit value must come back unchanged, and the MLAB count, which is never set
  // here, must stay 0.
  resources.set_num_dsps(0xFFFFFFFFu);
  EXPECT_EQ(resources.get_num_les(), 1u);
  EXPECT_EQ(resources.get_num_ffs(), 2u);
  EXPECT_EQ(resources.get_num_rams(), 3u);
  EXPECT_EQ(resources.get_num_dsps(), 0xFFFFFFFFu);
  EXPECT_EQ(resources.get_num_mlabs(), 0u);
}

TEST(DeviceResourcesConversion, RoundsHalvesUpAndClamps) {
  const unsigned max = std::numeric_limits<unsigned>::max();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    unsigned expected;
  };
  // Halves round up, negatives and NaN give 0, and values from 2^32 upwards give the maximum,
  // since converting those directly to unsigned would be undefined. Adding 0.5f and truncating
  // would fail twice: the float just below 0.5 would sum to 1.0f, and 8388609 would become
  // 8388610, because the exact sum lies halfway between two floats and goes to the even one.
  const std::vector<Case> cases = {
      {0.0f, 0},
      {0.49f, 0},
      {0.5f, 1},
      {2.49f, 2},
      {2.5f, 3},
      {1999.5f, 2000},
      // The largest float below one half must not be rounded up by the addition.
      {std::nextafter(0.5f, 0.0f), 0},
      // Beyond 2^23 floats are whole; adding a half must not step to the next one.
      {8388609.0f, 8388609},
      {4294967040.0f, 4294967040u},  // the largest float below 2^32
      {-0.4f, 0},
      {-3.0f, 0},
      {-inf, 0},
      {std::nanf(""), 0},
      {4294967296.0f, max},
      {1e20f, max},
      {inf, max},
  };
  for (const Case& c : cases) {
    // The trace prints six decimals, so the value just below one half shows as 0.500000, like the
    // real half.
    SCOPED_TRACE(std::to_string(c.value));
    // Each count in its own field, so that a swapped field would show.
    const DeviceResources resources(DeviceResourcesFP(c.value, 1.0f, 2.0f, 3.0f, 4.0f));
    EXPECT_EQ(resources.get_num_les(), c.expected);
    // The tested value moves from the first argument to the last, so both ends of the constructor
    // go through the same conversion.
    const DeviceResources mlabs(DeviceResourcesFP(1.0f, 2.0f, 3.0f, 4.0f, c.value));
    EXPECT_EQ(mlabs.get_num_mlabs(), c.expected);
  }

  // Five different results, 10, 21, 31, 40 and 50, expose any swap between fields as well as a
  // wrong rounding.
  const DeviceResources resources(DeviceResourcesFP(10.4f, 20.6f, 30.5f, 40.0f, 50.49f));
  EXPECT_EQ(resources.get_num_les(), 10u);
  EXPECT_EQ(resources.get_num_ffs(), 21u);
  EXPECT_EQ(resources.get_num_rams(), 31u);
  EXPECT_EQ(resources.get_num_dsps(), 40u);
  EXPECT_EQ(resources.get_num_mlabs(), 50u);
}

TEST(DeviceModelDeathTest, Preconditions) {
  struct Case {
    const char* condition;
    std::function<void()> action;
  };
  // NaN fails because every ordered comparison with it is false. The __null text is what NULL
  // expands to with GCC-style headers, so these strings depend on the toolchain.
  const std::vector<Case> cases = {
      {"mhz > 0.0f", [] { DeviceModel().set_expected_fmax(0.0f); }},
      {"mhz > 0.0f", [] { DeviceModel().set_min_fmax(-1.0f); }},
      {"mhz > 0.0f", [] { DeviceModel().set_high_fmax(std::nanf("")); }},
      {"m_resources != __null", [] { DeviceModel().get_resources(); }},
      {"resources != __null", [] { DeviceModel().set_resources(nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    // EXPECT_DEATH runs the action in a child process and searches its error output. The pattern
    // starts at the opening quote, so "resources != __null" cannot match inside "m_resources !=
    // __null".
    EXPECT_DEATH(c.action(), assertion_pattern(c.condition));
  }
}

}  // namespace
}  // namespace qel::dmodel
