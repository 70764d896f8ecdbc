#pragma once

// For the peers that the benchmark and the tests pair the client with: they
// take the protocol's signals, and SIGTERM and SIGINT that end them, with
// sigwaitinfo, and announce their process ID on the first line, as the
// receiver does.

#include "protocol.hpp"

#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <unistd.h>

// Blocked before the process ID goes out: from then on a client may send.
inline sigset_t open_peer()
{
	sigset_t set;
	sigemptyset(&set);
	for (const int s : {protocol::one_signal, protocol::zero_signal, SIGTERM, SIGINT})
		sigaddset(&set, s);
	sigprocmask(SIG_BLOCK, &set, nullptr);
	std::printf("%d\n", static_cast<int>(getpid()));
	std::fflush(stdout);
	return set;
}
