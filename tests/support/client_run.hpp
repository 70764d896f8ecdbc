#pragma once

// Running the client under test.

#include "client_exit.hpp"
#include "process.hpp"
#include "protocol.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A client that does nothing for this long, far beyond its own five
// seconds of patience, has hung; so has one that is not past its first
// steps by then.
constexpr milliseconds hang_limit{20000};
static_assert(hang_limit > 2 * std::chrono::nanoseconds{protocol::ack_patience_ns});

struct outcome {
	std::optional<int> status; // wait status; nothing if it hung and was killed
	std::string output;        // whatever it wrote to stdout and stderr
	pid_t pid = 0;
	std::chrono::steady_clock::duration took{};
};

child start_client(const std::vector<std::string> &args, identity who = identity::inherit);

// Waits for a started client (killing it once stalled) and reaps it.
outcome finish_client(child &c, std::chrono::steady_clock::time_point started);

outcome run_client(const std::vector<std::string> &args, identity who = identity::inherit);

// The exit status; minus the signal number if a signal ended it; -1000 if it hung.
int exit_code(const outcome &o);

// Every byte value a message can hold, 0x01 to 0xff, in order.
std::string every_byte_value();

// True once the process has a handler for the signal, read from /proc; a
// signal sent before that would end the client by default, before any
// transfer began.  (The blocked set is no use here: sigwaitinfo unblocks
// what it waits for while it waits.)  False if it has exited first, or past
// the limit.
bool catches(pid_t pid, int signo, milliseconds limit);

} // namespace testing_support
