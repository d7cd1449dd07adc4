// The one-letter file types the host programs show and compare (the
// simulator's snapshots, the survey, a device description): f regular file,
// d directory, c character device, b block device, p FIFO, l symbolic link,
// s socket, and ? for anything else.
#pragma once

#include <sys/stat.h>

namespace support {

char file_type_letter(mode_t mode);

}  // namespace support
