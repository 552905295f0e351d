uint shift_left(uint a) { return a << 1; }
