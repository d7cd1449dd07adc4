// The one call of the platform display library (libqdutils) this library
// makes. Its result carries nothing the library uses.
#pragma once

namespace qdutils {

// op 0 switches dynamic refresh-rate control on, op 1 off, op 2 sets `rate`.
__attribute__((visibility("default"))) int configureDynRefreshRate(unsigned int op, unsigned int rate);

}  // namespace qdutils
