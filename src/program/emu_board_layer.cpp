// A layer of the emulated board runtime below its OpenCL calls. The board's
// runtime comes as several libraries; the emulation keeps every call in its
// OpenCL library, and this one only stands in for a layer's name.
