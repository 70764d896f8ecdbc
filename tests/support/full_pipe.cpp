/*
 * Reopens the process's stdout through /proc, so O_NONBLOCK stays off the receiver's own
 * descriptor, then writes until EAGAIN reports no room.
 */
#include "full_pipe.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace testing_support {

bool fill_output(pid_t receiver)
{
	const int fd = open(("/proc/" + std::to_string(receiver) + "/fd/1").c_str(), O_WRONLY | O_NONBLOCK);
	if (fd < 0)
		return false;
	const std::string chunk(4096, 'f');
	while (write(fd, chunk.data(), chunk.size()) > 0) {
	}
	const bool full = errno == EAGAIN;
	close(fd);
	return full;
}

} // namespace testing_support
