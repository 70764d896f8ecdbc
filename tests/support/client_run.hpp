#pragma once

// Running the client under test.

#include "process.hpp"
#include "protocol.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// The client's exit statuses, as client(1) lists them.
namespace client_exit {
constexpr int success = 0;
constexpr int refused = 1; // the arguments; nothing was sent
// Sending again cannot help:
constexpr int no_such_process = 2;
constexpr int not_permitted = 3;
constexpr int unpinnable = 4; // no pidfd for the receiver, e.g. out of descriptors
// Sending again may help:
constexpr int receiver_ended = 5; // mid-message
constexpr int no_ack = 6;         // within the patience
} // namespace client_exit

// Whether the client gave up on a message it had begun, for a reason that a
// second attempt might not meet.
bool gave_up(int code);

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
