#pragma once

// What a sender and a receiver of a message agree on.  A byte goes out as
// eight signals, least significant bit first, each sent only once the one
// before it has been acknowledged; a frame is the message, a newline and a
// zero byte.

#include <csignal>

namespace protocol {

constexpr int bits_per_byte = 8;
constexpr int one_signal = SIGUSR1;
constexpr int zero_signal = SIGUSR2;
constexpr int ack_signal = SIGUSR1;

// A sender pauses this long before the first signal of every byte.
constexpr long long byte_pause_ns = 50'000;
// A client gives up on a receiver that has not acknowledged its last signal
// for this long (of the client's own running time).
constexpr long long ack_patience_ns = 5'000'000'000LL;

} // namespace protocol
