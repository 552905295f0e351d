// One register stage of a valid/ready stream: holds WIDTH bits of data and
// passes them on when the next stage is ready.
module stream_stage #(
  parameter WIDTH = 32
) (
  input  wire             clock,
  input  wire             resetn,
  input  wire             in_valid,
  input  wire [WIDTH-1:0] in_data,
  output wire             in_ready,
  output reg              out_valid,
  output reg  [WIDTH-1:0] out_data,
  input  wire             out_ready
);
  assign in_ready = out_ready || !out_valid;

  always @(posedge clock or negedge resetn) begin
    if (!resetn) begin
      out_valid <= 1'b0;
      out_data  <= {WIDTH{1'b0}};
    end else if (in_ready) begin
      out_valid <= in_valid;
      out_data  <= in_data;
    end
  end
endmodule
