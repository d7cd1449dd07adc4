// The channel between a script's steps in the simulated device and the
// simulator outside it. After each step the child asks, the parent looks
// at the state directory (and follows the zram sizes, so that a device
// sized in one step is a block device in the next), and answers with what
// changed. The answer is length-prefixed bytes, so any text survives.
#pragma once

#include <string>

#include "simulator.h"

namespace sim::checkpoint {

std::string encode(const ardunctl::simulator::Differences &differences);

// Reads one answer from the descriptor; false when the channel ends or
// the bytes are not an answer.
bool receive(int fd, ardunctl::simulator::Differences &differences);

// The child's question, one byte, and its wait for it on the other side.
bool ask(int fd);
bool wait_for_question(int fd);

bool send_all(int fd, const std::string &bytes);

}  // namespace sim::checkpoint
