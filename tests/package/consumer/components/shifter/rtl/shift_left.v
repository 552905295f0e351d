// Shifts its input left by one bit, in the cycle it arrives.
module shift_left_rtl (
  input  wire        clock,
  input  wire        resetn,
  input  wire        ivalid,
  input  wire        iready,
  output wire        ovalid,
  output wire        oready,
  input  wire [31:0] a,
  output wire [31:0] result
);
  assign result = {a[30:0], 1'b0};
  assign ovalid = ivalid;
  assign oready = iready;
endmodule
