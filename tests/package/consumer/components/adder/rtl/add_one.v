// Adds one to its input, in the cycle it arrives.
module add_one_rtl (
  input  wire        clock,
  input  wire        resetn,
  input  wire        ivalid,
  input  wire        iready,
  output wire        ovalid,
  output wire        oready,
  input  wire [31:0] a,
  output wire [31:0] result
);
  assign result = a + 32'd1;
  assign ovalid = ivalid;
  assign oready = iready;
endmodule
