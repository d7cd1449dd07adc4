// A recording of a command run on the simulated phone. The simulator's child
// sees the machine read-only, so the file ARDUN_RECORD names is created here,
// before the simulator starts (0600, never over an existing file or link; a
// relative name is the caller's directory's), and handed to the recording
// library as the inherited descriptor "fd:N".
#pragma once

namespace trace {

// -1 to go on (nothing to hand over, or handed over), else the exit status
// after a one-line message.
int hand_recording_to_simulator();

// After the simulator's run: the handed recording is cut to what was
// written (its child ends without the exit that would cut it), and removed
// when nothing was (the library loaded was no recording library).
void finish_handed_recording();

}  // namespace trace
