#pragma once

// Bits sent as the client sends them, a signal each, each once the receiver
// has acknowledged the one before: for the fixtures and tests that send
// what the client never would.  Only async-signal-safe calls, so that a
// child may make them between fork and exit.

#include <csignal>
#include <sys/types.h>

namespace testing_support {

// Waits for the receiver's acknowledgement, `patience_ns` at most; `ack`
// holds the acknowledgement's signal, blocked.  Polls rather than sleeps,
// so that a frame of a million signals takes seconds, not minutes; and
// yields between looks, so that on a machine of few CPUs the receiver it
// waits for gets to run.
bool acknowledged(pid_t receiver, const sigset_t &ack, long long patience_ns);

// Sends one bit and waits for its acknowledgement.
bool send_bit(pid_t receiver, bool one, const sigset_t &ack, long long patience_ns);

// The eight bits of a byte, least significant first.
bool send_byte(pid_t receiver, unsigned char byte, const sigset_t &ack, long long patience_ns);

} // namespace testing_support
