// OpenCL C models of the HDL components in ../hdl_lib.xml, used in place of
// the hardware when kernels are emulated.

uint popcount32(uint data_in) {
  return popcount(data_in);
}

uint byteswap32(uint word) {
  return (word << 24) | ((word << 8) & 0x00ff0000u) | ((word >> 8) & 0x0000ff00u) | (word >> 24);
}
