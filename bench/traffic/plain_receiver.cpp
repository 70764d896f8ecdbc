// The plainest receiver that shows messages: it takes every signal as it
// comes, keeps a frame for each sender's process ID, and acknowledges at
// once, with none of the example receiver's care for merged signals.  A
// yardstick for how fast and how tolerant of slow clients a receiver can be.
#include "peer.hpp"
#include "protocol.hpp"

#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <unistd.h>

namespace {

struct partial {
	std::string text;
	unsigned int byte = 0;
	int bits = 0;
};

} // namespace

int main()
{
	const sigset_t set = open_peer();
	std::map<pid_t, partial> frames;
	for (;;) {
		siginfo_t info{};
		const int s = sigwaitinfo(&set, &info);
		if (s == SIGTERM || s == SIGINT)
			return 0;
		partial &f = frames[info.si_pid];
		f.byte |= (s == protocol::one_signal ? 1U : 0U) << f.bits;
		if (++f.bits == protocol::bits_per_byte && f.byte == 0) {
			std::fwrite(f.text.data(), 1, f.text.size(), stdout);
			std::fflush(stdout);
			frames.erase(info.si_pid);
		} else if (f.bits == protocol::bits_per_byte) {
			f.text += static_cast<char>(f.byte);
			f.byte = 0;
			f.bits = 0;
		}
		kill(info.si_pid, protocol::ack_signal);
	}
}
