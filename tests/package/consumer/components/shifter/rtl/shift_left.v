// Shifts its input left by one bit, in the cycle it arrives.
module shift_left_rtl (input clock, resetn, ivalid, iready, output ovalid, oready,
                       input [31:0] a, output [31:0] result);
  assign result = {a[30:0], 1'b0};
  assign {ovalid, oready} = {ivalid, iready};
endmodule
