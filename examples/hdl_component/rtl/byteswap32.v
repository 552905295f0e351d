// Reverses the byte order of a 32-bit word through STAGES register stages;
// it stalls while the consumer is not ready.
module byteswap32_rtl #(
  parameter STAGES = 3
) (
  input  wire        clock,
  input  wire        resetn,
  input  wire        ivalid,
  input  wire        iready,
  output wire        ovalid,
  output wire        oready,
  input  wire [31:0] word,
  output wire [31:0] swapped
);
  wire [31:0] data  [0:STAGES];
  wire        valid [0:STAGES];
  wire        ready [0:STAGES];

  assign data[0]  = {word[7:0], word[15:8], word[23:16], word[31:24]};
  assign valid[0] = ivalid;
  assign oready   = ready[0];

  genvar s;
  generate
    for (s = 0; s < STAGES; s = s + 1) begin : pipe
      stream_stage #(.WIDTH(32)) stage (
        .clock(clock), .resetn(resetn),
        .in_valid(valid[s]), .in_data(data[s]), .in_ready(ready[s]),
        .out_valid(valid[s + 1]), .out_data(data[s + 1]), .out_ready(ready[s + 1])
      );
    end
  endgenerate

  assign ready[STAGES] = iready;
  assign ovalid  = valid[STAGES];
  assign swapped = data[STAGES];
endmodule
