#pragma once

namespace ardun {

// Writes a version-1 swap-area header onto the block device at path, which
// must not be mounted or otherwise claimed. 0 on success, -ENOSPC for a
// device under ten pages, otherwise the positive errno of the failing step.
// The error (ENOSPC for the small device) is also left in errno.
int zram_swap_write_header(const char *path);

}  // namespace ardun
