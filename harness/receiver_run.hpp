#pragma once

// A receiver as the tests and the benchmark drive it: the example receiver,
// or one that looks the same from outside, showing its process ID on a line
// first, then each message, and ending on SIGTERM.

#include "process.hpp"

#include <string>
#include <vector>

namespace testing_support {

struct ending {
	std::string shown;  // all it printed after its process ID
	std::string errors; // all it said on standard error
	int status = -1;    // its exit status; -1 if it had to be killed
};

// Starts the receiver at `path` and waits until it has shown its process
// ID, 5 s at most.  Its standard output and error go to pipes; or, where a
// file is given, its standard output goes there, where no reader can hold
// it up, and its standard error is this process's.
child start_receiver(const std::string &path, int file = -1);

// Starts the receiver `argv` names on CPU `cpu` (-1 for any) with its
// standard output going to the file, and waits as above.
child start_receiver(const std::vector<std::string> &argv, int file, int cpu);

// Ends it with SIGTERM and reaps it, killing it if it is not gone 5 s after
// its pipes closed; collects what came through them meanwhile, 10 s at
// most for its output and 1 s for its errors.
ending stop_receiver(child &receiver);

// What a receiver started on a file showed there after its process ID.
std::string shown_in(int file);

} // namespace testing_support
