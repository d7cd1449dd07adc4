// The smallest library of this toolchain and link options, with one call:
// the baseline of loading libardun_drv.so.
extern "C" __attribute__((visibility("default"))) void trivial_call(unsigned int) {}
