// Child processes for tests of what a hang, a runaway read or a kill would do: code that might
// hang or eat memory (reading a FIFO or /dev/zero) runs in a bounded child, so a fault shows up
// as a failed test instead of a run that never ends; and the id of a process that has ended.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace tessarine::testing {

// Runs `body` in a child process with an alarm of `seconds` and, outside sanitizer builds, a cap
// on how much more memory it may map. Answers the text `body` returned, or nothing when the child
// did not end normally (killed by the alarm, out of memory, crashed). Call it while no other thread
// of the test program holds a lock the body needs.
std::optional<std::string> run_in_bounded_child(const std::function<std::string()>& body,
                                                unsigned seconds = 20);

// Waits for the child `pid` to end and answers its wait status.
int wait_for_child(pid_t pid);

// The id of a child that has exited and been reaped: no process has it (until the id is reused).
pid_t ended_process_id();

}  // namespace tessarine::testing
