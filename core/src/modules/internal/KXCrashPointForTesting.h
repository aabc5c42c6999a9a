// Test-only: the end-to-end tests kill the process at one named step of the local executor's work,
// then start a new runtime over the same folders, to prove that a crash at that step loses
// nothing. The step is named by the environment variable BRINDLE_CRASH_AT, read once per process;
// unset (always, outside those tests) every call is one comparison with null.
#pragma once

namespace kx::internal {

// Sends SIGKILL to this process when `step` is the one BRINDLE_CRASH_AT names.
void crashPointForTesting(const char* step);

}  // namespace kx::internal
