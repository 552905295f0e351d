/*
 * Supplies the rounding, the checked accessors and the text output of the device model. Fractional
 * estimates enter through the DeviceResources constructor, which passes each count through
 * round_count. A DeviceModel owns one DeviceResources object, which set_resources must supply
 * before get_resources or the model's stream operator is used.
 */
#include "board/DeviceModel.h"

#include <cassert>
#include <limits>
#include <ostream>

namespace qel::dmodel {

namespace {

// Nearest integer, halves up. The sum is formed in double so that a float just
// below a half is not rounded up by the addition itself.
unsigned round_count(float value) {
  const double rounded = static_cast<double>(value) + 0.5;
  // Written as a negated test because every comparison with NaN is false, so NaN lands here too. A
  // value such as -0.3 gives 0.2, passes, and truncates to 0 below.
  if (!(rounded >= 0.0)) return 0;  // negative or NaN
  // Converting a double outside the range of unsigned is undefined, so the clamp must come before
  // the cast.
  if (rounded >= 4294967296.0) return std::numeric_limits<unsigned>::max();
  return static_cast<unsigned>(rounded);
}

}  // namespace

DeviceResources::DeviceResources(const DeviceResourcesFP& fp)
    : m_num_les(round_count(fp.get_num_les())),
      m_num_ffs(round_count(fp.get_num_ffs())),
      m_num_rams(round_count(fp.get_num_rams())),
      m_num_dsps(round_count(fp.get_num_dsps())),
      m_num_mlabs(round_count(fp.get_num_mlabs())) {}

void DeviceModel::set_expected_fmax(float mhz) {
  assert(mhz > 0.0f);
  m_expected_fmax = mhz;
}

void DeviceModel::set_min_fmax(float mhz) {
  assert(mhz > 0.0f);
  m_min_fmax = mhz;
}

void DeviceModel::set_high_fmax(float mhz) {
  assert(mhz > 0.0f);
  m_high_fmax = mhz;
}

const DeviceResources& DeviceModel::get_resources() const {
  assert(m_resources != __null);
  return *m_resources;
}

DeviceResources& DeviceModel::get_resources() {
  assert(m_resources != __null);
  return *m_resources;
}

// Takes ownership: the pointer must come from new, and the previous object is deleted, which
// leaves references from earlier get_resources calls dangling.
void DeviceModel::set_resources(DeviceResources* resources) {
  assert(resources != __null);
  m_resources.reset(resources);
}

namespace {

// The whole and the fractional counts share one layout.
template <typename Resources>
std::ostream& write_resources(std::ostream& os, const Resources& resources) {
  return os << "LEs = " << resources.get_num_les() << "  FFs = " << resources.get_num_ffs()
            << "  RAMs = " << resources.get_num_rams() << "  DSPs = " << resources.get_num_dsps()
            << "  MLABs = " << resources.get_num_mlabs();
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const DeviceResources& resources) {
  return write_resources(os, resources);
}

std::ostream& operator<<(std::ostream& os, const DeviceResourcesFP& resources) {
  return write_resources(os, resources);
}

std::ostream& operator<<(std::ostream& os, DeviceModel::Version version) {
  if (version == DeviceModel::VERSION_0_9) return os << "0.9";
  // A model whose version was never set holds VersionCount, which is 1, and prints as
  // "<unknown>(1)".
  return os << "<unknown>(" << static_cast<int>(version) << ")";
}

std::ostream& operator<<(std::ostream& os, const DeviceModel& model) {
  os << "Device model (v" << model.get_version() << "):\n";
  os << "  Target Model: " << model.get_target_model_file() << "\n";
  // Needs resources to be set, since get_resources dereferences the owned pointer; has_resources
  // tells beforehand.
  os << "  Resources: " << model.get_resources() << "\n";
  os << "  Expected fmax: " << model.get_expected_fmax() << " MHz\n";
  os << "  Minimum fmax: " << model.get_min_fmax() << " MHz\n";
  os << "  High fmax threshold: " << model.get_high_fmax() << " MHz";
  return os;
}

}  // namespace qel::dmodel
