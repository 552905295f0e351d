// A thread-local variable in position-independent code, like the ones in the
// program's archives, reached through __tls_get_addr.
thread_local int floor_tls_value;

int* floor_tls_slot() { return &floor_tls_value; }
