/*
 * Starts the recorder process with a fresh temporary file for its output, then ends it and parses
 * that file into signal records. decode turns those records back into bytes, which a test can
 * compare with frame's result.
 */
#include "peer.hpp"

#include "protocol.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace testing_support {

recorder start_recorder(const std::vector<std::string> &options)
{
	char path[] = "/tmp/recorder-XXXXXX";
	const int fd = mkstemp(path);
	if (fd >= 0)
		close(fd);
	std::vector<std::string> argv{RECORDER_PATH, "--out", path};
	argv.insert(argv.end(), options.begin(), options.end());
	recorder r{spawn(argv), path};
	read_line(r.out, milliseconds{5000});
	return r;
}

std::vector<signal_record> stop_recorder(recorder &rec)
{
	// A reaped pid may already belong to another process, so it must not be signalled.
	if (!rec.reaped)
		kill(rec.pid, SIGTERM);
	finish(rec, milliseconds{10000});
	discard(rec);
	std::ifstream lines(rec.record_path);
	// The open stream keeps the contents readable after the name is gone.
	unlink(rec.record_path.c_str());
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
		// With eight bits to a byte, one_signal at positions 0 and 6 alone gives 1 + 64 = 65, 'A'.
		if (r.signo == protocol::one_signal)
			byte |= 1U << bit;
		if (++bit == protocol::bits_per_byte) {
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
