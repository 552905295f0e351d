uint add_one(uint a) { return a + 1; }
