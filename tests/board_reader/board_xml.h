// A valid board_spec.xml of version 17.1 with every section on a line of its
// own, so that a test can replace one section and know the line of its error:
//
//   line 1  <board ...>
//   line 2  compile
//   line 3  device
//   line 4  global_mem
//   line 5  host
//   line 6  channels (empty unless a test sets it)
//   line 7  interfaces
//   line 8  </board>
//
// A section given on several lines moves the sections after it down.
#pragma once

#include <array>
#include <string>

namespace qel::test {

enum Section { BOARD, COMPILE, DEVICE, GLOBAL_MEM, HOST, CHANNELS, INTERFACES, SectionCount };

class BoardXml {
 public:
  BoardXml() {
    m_sections[BOARD] = R"(<board version="17.1" name="b">)";
    m_sections[COMPILE] =
        R"(<compile name="top" project="p" revision="r" wirx_file="w.wirx" generic_kernel="0">)"
        R"(<generate cmd="g"/><synthesize cmd="s"/><auto_migrate platform_type="none"/></compile>)";
    m_sections[DEVICE] =
        R"(<device device_model="dm.xml"><used_resources>)"
        R"(<alms num="1"/><ffs num="2"/><dsps num="3"/><rams num="4"/></used_resources></device>)";
    m_sections[GLOBAL_MEM] =
        R"(<global_mem max_bandwidth="100">)"
        R"(<interface name="m" port="p" type="slave" width="512" address="0" size="0x1000"/></global_mem>)";
    m_sections[HOST] = R"(<host><kernel_config start="0" size="0x1000"/></host>)";
    m_sections[CHANNELS] = "";
    m_sections[INTERFACES] =
        R"(<interfaces><interface name="k" port="cra" type="slave" width="64"/>)"
        R"(<kernel_clk_reset clk="c" reset="r"/></interfaces>)";
  }

  BoardXml& with(Section section, const std::string& text) {
    m_sections[section] = text;
    return *this;
  }

  std::string text() const {
    std::string xml;
    for (const std::string& section : m_sections) xml += section + "\n";
    return xml + "</board>\n";
  }

 private:
  std::array<std::string, SectionCount> m_sections;
};

// The board of the given version with its compile section replaced (the
// default compile section needs version 17.0 or later).
inline BoardXml board_of_version(const std::string& version, const std::string& compile) {
  return BoardXml()
      .with(BOARD, "<board version=\"" + version + "\" name=\"b\">")
      .with(COMPILE, compile);
}

// One global_mem element holding one slave interface at [address, address + size).
inline std::string global_mem(const std::string& attributes, const std::string& address,
                              const std::string& size) {
  return "<global_mem max_bandwidth=\"100\"" + attributes + "><interface name=\"m\" port=\"p\" type=\"slave\" width=\"512\" address=\"" +
         address + "\" size=\"" + size + "\"/></global_mem>";
}

// The interfaces section holding the given kernel interface elements.
inline std::string kernel_interfaces(const std::string& interfaces) {
  return "<interfaces>" + interfaces + "<kernel_clk_reset clk=\"c\" reset=\"r\"/></interfaces>";
}

}  // namespace qel::test
