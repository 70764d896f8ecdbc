#include "peer.hpp"

#include <csignal>
#include <sstream>

namespace testing_support {

child start_recorder(const std::vector<std::string> &options)
{
	std::vector<std::string> argv{RECORDER_PATH};
	argv.insert(argv.end(), options.begin(), options.end());
	child c = spawn(argv);
	read_line(c.out, milliseconds{5000});
	return c;
}

std::vector<signal_record> stop_recorder(child &recorder)
{
	if (!recorder.reaped)
		kill(recorder.pid, SIGTERM);
	std::istringstream lines(read_all(recorder.out, milliseconds{10000}));
	discard(recorder);
	std::vector<signal_record> records;
	signal_record r;
	int early = 0;
	while (lines >> r.signo >> r.sender >> r.received_ns >> r.acked_ns >> early) {
		r.early = early != 0;
		records.push_back(r);
	}
	return records;
}

std::string decode(const std::vector<signal_record> &records, pid_t sender)
{
	std::string bytes;
	unsigned int byte = 0;
	int bit = 0;
	for (const signal_record &r : records) {
		if (r.sender != sender)
			continue;
		if (r.signo == SIGUSR1)
			byte |= 1U << bit;
		if (++bit == 8) {
			bytes += static_cast<char>(byte);
			byte = 0;
			bit = 0;
		}
	}
	return bytes;
}

std::string frame(const std::string &message)
{
	return message + '\n' + '\0';
}

} // namespace testing_support
