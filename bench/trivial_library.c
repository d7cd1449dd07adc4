// The smallest library of this toolchain, link options and needed platform
// libraries, with one call: the baseline of loading libardun_drv.so.
__attribute__((visibility("default"))) void trivial_call(unsigned int rate) { (void)rate; }
