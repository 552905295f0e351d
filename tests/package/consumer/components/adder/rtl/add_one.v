// Adds one to its input, in the cycle it arrives.
module add_one_rtl (input clock, resetn, ivalid, iready, output ovalid, oready,
                    input [31:0] a, output [31:0] result);
  assign result = a + 32'd1;
  assign {ovalid, oready} = {ivalid, iready};
endmodule
