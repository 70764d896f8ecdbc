#pragma once

// The recording receiver (tests/fixture/recorder) as seen from a test.

#include "process.hpp"

#include <string>
#include <vector>

namespace testing_support {

struct signal_record {
	int signo = 0;
	pid_t sender = 0;
	long long received_ns = 0;
	long long acked_ns = -1; // -1: never acknowledged
	bool early = false;      // another signal came before this one's acknowledgement
};

// The recorder writes its record to a file, so that it can always exit at
// once, whether or not anyone is reading.
struct recorder : child {
	std::string record_path;
};

// Starts the recorder with the given options and waits until it is ready.
recorder start_recorder(const std::vector<std::string> &options);

// Ends the recorder (if it has not ended itself), reaps it and returns its record.
std::vector<signal_record> stop_recorder(recorder &r);

// The bytes that the signals from one sender spell, least significant bit
// first; a trailing partial byte is dropped.
std::string decode(const std::vector<signal_record> &records, pid_t sender);

// A frame as the client sends it: the message, a newline and a zero byte.
std::string frame(const std::string &message);

} // namespace testing_support
