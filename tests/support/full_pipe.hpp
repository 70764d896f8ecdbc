#pragma once

// A receiver's output held up, as a pipe nobody reads holds it.

#include <sys/types.h>

namespace testing_support {

// Fills the receiver's standard output, a pipe, to the brim through a
// descriptor of its own: non-blocking, unlike the receiver's.
bool fill_output(pid_t receiver);

} // namespace testing_support
