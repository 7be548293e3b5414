// A shared library without fltLoadPointers.
extern "C" __attribute__((visibility("default"))) int not_a_filter_marker() { return 42; }
