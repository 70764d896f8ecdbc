#pragma once

// The client's exit statuses, as client(1) lists them: for whatever runs
// clients and judges them, the tests and the benchmark alike.

namespace testing_support {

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
constexpr bool gave_up(int code)
{
	return code == client_exit::receiver_ended || code == client_exit::no_ack;
}

} // namespace testing_support
