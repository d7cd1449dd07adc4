// Baseline for the surface test: what the toolchain puts into any shared
// library (crt init/fini entries) without a line of the driver in it.
