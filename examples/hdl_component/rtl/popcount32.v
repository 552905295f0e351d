// Counts the set bits of a 32-bit word. It never stalls: a result leaves
// exactly one cycle after its word arrives.
module popcount32_rtl (
  input  wire        clock,
  input  wire        resetn,
  input  wire        ivalid,
  input  wire        iready,
  output wire        ovalid,
  output wire        oready,
  input  wire [31:0] data_in,
  output wire [31:0] bit_count
);
  reg [5:0] ones;
  integer i;

  always @(*) begin
    ones = 6'd0;
    for (i = 0; i < 32; i = i + 1)
      ones = ones + data_in[i];
  end

  wire        unused_ready;
  wire [31:0] count_q;

  stream_stage #(.WIDTH(32)) result (
    .clock(clock), .resetn(resetn),
    .in_valid(ivalid), .in_data({26'd0, ones}), .in_ready(unused_ready),
    .out_valid(ovalid), .out_data(count_q), .out_ready(1'b1)
  );

  assign bit_count = count_q;
  assign oready = 1'b1;
endmodule
