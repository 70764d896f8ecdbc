#pragma once

// What the receiver's tests share beyond tests/support: the receiver
// started by a shell, for a redirected output or a lower limit, and how a
// child they started ended.

#include "process.hpp"

#include <string>

namespace testing_support {

// A receiver started by the shell; exec keeps the child's pid.  It is
// ready once it has shown its process ID, or said on standard error that
// it could not.
child start_receiver_by(const std::string &script, bool pid_shown);

// Three descriptors for standard input and output and the rest to spare:
// with four it can hold one sender at a time.  Descriptors 3 to 9 are
// closed, in case the test has let one through.
child start_receiver_with_descriptors(int descriptors);

// The child's exit code once it has exited, waited for as long as it makes
// progress; -1 if it was killed or had to be.
int exit_of(child &c);

} // namespace testing_support
