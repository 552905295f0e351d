// Resource counts and clock expectations of an FPGA device, as the compiler's
// estimates see them. A board's own logic occupies a DeviceResources worth of
// the device; a DeviceModel describes the whole device.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

namespace qel::dmodel {

// Fractional resource counts, for estimates.
class DeviceResourcesFP {
 public:
  DeviceResourcesFP() = default;
  DeviceResourcesFP(float les, float ffs, float rams, float dsps, float mlabs)
      : m_num_les(les), m_num_ffs(ffs), m_num_rams(rams), m_num_dsps(dsps), m_num_mlabs(mlabs) {}

  float get_num_les() const { return m_num_les; }
  float get_num_ffs() const { return m_num_ffs; }
  float get_num_rams() const { return m_num_rams; }
  float get_num_dsps() const { return m_num_dsps; }
  float get_num_mlabs() const { return m_num_mlabs; }

  void set_num_les(float num) { m_num_les = num; }
  void set_num_ffs(float num) { m_num_ffs = num; }
  void set_num_rams(float num) { m_num_rams = num; }
  void set_num_dsps(float num) { m_num_dsps = num; }
  void set_num_mlabs(float num) { m_num_mlabs = num; }

 private:
  float m_num_les = 0.0f;
  float m_num_ffs = 0.0f;
  float m_num_rams = 0.0f;
  float m_num_dsps = 0.0f;
  float m_num_mlabs = 0.0f;
};

class DeviceResources {
 public:
  DeviceResources() = default;
  // Rounds each count to the nearest integer, halves up; negative and NaN
  // counts become 0, counts beyond 32 bits the largest 32-bit value.
  explicit DeviceResources(const DeviceResourcesFP& fp);

  unsigned get_num_les() const { return m_num_les; }
  unsigned get_num_ffs() const { return m_num_ffs; }
  unsigned get_num_rams() const { return m_num_rams; }
  unsigned get_num_dsps() const { return m_num_dsps; }
  unsigned get_num_mlabs() const { return m_num_mlabs; }

  void set_num_les(unsigned num) { m_num_les = num; }
  void set_num_ffs(unsigned num) { m_num_ffs = num; }
  void set_num_rams(unsigned num) { m_num_rams = num; }
  void set_num_dsps(unsigned num) { m_num_dsps = num; }

 private:
  unsigned m_num_les = 0;
  unsigned m_num_ffs = 0;
  unsigned m_num_rams = 0;
  unsigned m_num_dsps = 0;
  unsigned m_num_mlabs = 0;
};

class DeviceModel {
 public:
  // VersionCount doubles as "no named version".
  enum Version : int { VERSION_0_9 = 0, VersionCount };

  DeviceModel() = default;
  DeviceModel(const DeviceModel&) = delete;
  DeviceModel& operator=(const DeviceModel&) = delete;

  Version get_version() const { return m_version; }
  void set_version(Version version) { m_version = version; }
  const std::string& get_target_model_file() const { return m_target_model_file; }
  void set_target_model_file(const std::string& file) { m_target_model_file = file; }

  float get_expected_fmax() const { return m_expected_fmax; }
  float get_min_fmax() const { return m_min_fmax; }
  float get_high_fmax() const { return m_high_fmax; }
  void set_expected_fmax(float mhz);
  void set_min_fmax(float mhz);
  void set_high_fmax(float mhz);

  const DeviceResources& get_resources() const;
  DeviceResources& get_resources();
  bool has_resources() const { return m_resources != nullptr; }
  void set_resources(DeviceResources* resources);

 private:
  Version m_version = VersionCount;
  std::string m_target_model_file;
  float m_expected_fmax = 0.0f;
  float m_min_fmax = 0.0f;
  float m_high_fmax = 175.0f;
  std::unique_ptr<DeviceResources> m_resources;
};

std::ostream& operator<<(std::ostream& os, const DeviceResources& resources);
std::ostream& operator<<(std::ostream& os, const DeviceResourcesFP& resources);
std::ostream& operator<<(std::ostream& os, DeviceModel::Version version);
std::ostream& operator<<(std::ostream& os, const DeviceModel& model);

}  // namespace qel::dmodel
