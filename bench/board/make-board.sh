#!/usr/bin/env bash
# bench/board/make-board.sh OUT [MEMORIES]: writes a valid board_spec.xml with
# MEMORIES global memories (default 2700) of eight interfaces each, one of them
# with port children, and as many channels and kernel interfaces: about 5 MiB.
set -euo pipefail
out=$1
memories=${2:-2700}
awk -v memories="$memories" '
BEGIN {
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
  # Each memory owns a 64 KiB window of eight 4 KiB banks.
  for (m = 0; m < memories; m++) {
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
  print "  <host>"
  print "    <kernel_config start=\"0x00000000\" size=\"0x0100000\"/>"
  print "  </host>"
  print "  <channels>"
  for (c = 0; c < memories; c++)
    printf "    <interface name=\"board\" port=\"chan%d\" type=\"%s\" width=\"64\" chan_id=\"chan%d\" clock=\"board.clk\" sampling_rate=\"0.5\"/>\n", c, (c % 2 ? "streamsink" : "streamsource"), c
  print "  </channels>"
  print "  <interfaces>"
  for (k = 0; k < memories; k++)
    printf "    <interface name=\"board\" port=\"kernel%d\" type=\"master\" width=\"64\" misc=\"0\" addpipe=\"1\"/>\n", k
  print "    <kernel_clk_reset clk=\"board.kernel_clk\" clk2x=\"board.kernel_clk2x\" reset=\"board.kernel_reset\"/>"
  print "  </interfaces>"
  print "</board>"
}' > "$out"
