#!/usr/bin/env bash
# bench/board/make-board.sh OUT [COUNT] [SHAPE]: writes a valid board_spec.xml
# of about 5 MiB in one of two shapes.
#   memories (the default): COUNT global memories (default 2700) of eight
#     interfaces each, one of them with port children, and as many channels
#     and kernel interfaces.
#   interfaces: COUNT interfaces (default 24000) and little else: half of
#     them the banks of one global memory, every eighth bank with two port
#     children in place of its port attribute, and half kernel interfaces
#     with most of their optional attributes.
set -euo pipefail
out=$1
shape=${3:-memories}
case $shape in
  memories) count=${2:-2700} ;;
  interfaces) count=${2:-24000} ;;
  *) echo "make-board.sh: unknown shape '$shape' (memories or interfaces)" >&2; exit 2 ;;
esac
awk -v count="$count" -v shape="$shape" '
function header() {
  print "<?xml version=\"1.0\"?>"
  print "<board version=\"17.1\" name=\"bench_board\">"
  print "  <compile name=\"top\" project=\"top\" revision=\"top\" wirx_file=\"system.wirx\" generic_kernel=\"0\">"
  print "    <generate cmd=\"wirx-generate --component-file=system.wirx\" additional_args=\"true\"/>"
  print "    <synthesize cmd=\"morvale_sh --flow compile top\"/>"
  print "    <auto_migrate platform_type=\"r12soc\">"
  print "      <include fixes=\"ddr_calib\"/>"
  print "      <exclude fixes=\"pre_skew\"/>"
  print "    </auto_migrate>"
  print "  </compile>"
  print "  <device device_model=\"bench_dm.xml\">"
  print "    <used_resources>"
  print "      <alms num=\"21500\"/>"
  print "      <ffs num=\"86000\"/>"
  print "      <dsps num=\"4\"/>"
  print "      <rams num=\"212\"/>"
  print "    </used_resources>"
  print "  </device>"
}
# Each memory owns a 64 KiB window of eight 4 KiB banks.
function global_mem(m) {
  printf "  <global_mem name=\"mem%d\" max_bandwidth=\"12800.5\" interleaved_bytes=\"0x400\" type=\"device private\" config_addr=\"0x%x\"%s>\n", m, m * 16, (m == 1 ? " default=\"1\"" : "")
  for (b = 0; b < 7; b++)
    printf "    <interface name=\"board\" port=\"mem%d_bank%d\" type=\"slave\" width=\"512\" maxburst=\"16\" address=\"0x%08x\" size=\"0x1000\" latency=\"240\" latency_type=\"fixed\" waitrequest=\"1\"/>\n", m, b, m * 65536 + b * 4096
  printf "    <interface name=\"board\" type=\"slave\" width=\"512\" maxburst=\"16\" address=\"0x%08x\" size=\"0x1000\">\n", m * 65536 + 7 * 4096
  printf "      <port name=\"mem%d_r\" direction=\"r\"/>\n", m
  printf "      <port name=\"mem%d_w\" direction=\"w\" hazard_free_attributes=\"false\" attribute_width=\"2\">\n", m
  print "        <attribute name=\"priority\" encoding=\"3\"/>"
  print "      </port>"
  print "    </interface>"
  print "  </global_mem>"
}
function host() {
  print "  <host>"
  print "    <kernel_config start=\"0x00000000\" size=\"0x0100000\"/>"
  print "  </host>"
}
function kernel_clk_reset() {
  print "    <kernel_clk_reset clk=\"board.kernel_clk\" clk2x=\"board.kernel_clk2x\" reset=\"board.kernel_reset\"/>"
}
function memories_shape() {
  for (m = 0; m < count; m++) global_mem(m)
  host()
  print "  <channels>"
  for (c = 0; c < count; c++)
    printf "    <interface name=\"board\" port=\"chan%d\" type=\"%s\" width=\"64\" chan_id=\"chan%d\" clock=\"board.clk\" sampling_rate=\"0.5\"/>\n", c, (c % 2 ? "streamsink" : "streamsource"), c
  print "  </channels>"
  print "  <interfaces>"
  for (k = 0; k < count; k++)
    printf "    <interface name=\"board\" port=\"kernel%d\" type=\"master\" width=\"64\" misc=\"0\" addpipe=\"1\"/>\n", k
  kernel_clk_reset()
  print "  </interfaces>"
}
function interfaces_shape() {
  half = int(count / 2)
  print "  <global_mem name=\"ddr\" max_bandwidth=\"12800.5\" interleaved_bytes=\"0x400\">"
  for (b = 0; b < half; b++) {
    if (b % 8 == 7) {
      printf "    <interface name=\"board\" type=\"slave\" width=\"512\" maxburst=\"16\" address=\"0x%08x\" size=\"0x1000\">\n", b * 4096
      printf "      <port name=\"bank%d_r\" direction=\"r\"/>\n", b
      printf "      <port name=\"bank%d_w\" direction=\"w\"/>\n", b
      print "    </interface>"
    } else {
      printf "    <interface name=\"board\" port=\"bank%d\" type=\"slave\" width=\"512\" maxburst=\"16\" address=\"0x%08x\" size=\"0x1000\" latency=\"240\" latency_type=\"fixed\" waitrequest=\"1\"/>\n", b, b * 4096
    }
  }
  print "  </global_mem>"
  host()
  print "  <interfaces>"
  for (k = half; k < count; k++)
    printf "    <interface name=\"kernel%d\" port=\"kernel%d_cra\" type=\"slave\" width=\"64\" maxburst=\"4\" address=\"0x%08x\" size=\"0x100\" enable=\"kernel%d_en\" clock=\"board.kernel_clk\" misc=\"0\" latency=\"1\" latency_type=\"fixed\" waitrequest=\"1\" addpipe=\"1\"/>\n", k, k, k * 256, k
  kernel_clk_reset()
  print "  </interfaces>"
}
BEGIN {
  header()
  if (shape == "interfaces") interfaces_shape(); else memories_shape()
  print "</board>"
}' > "$out"
