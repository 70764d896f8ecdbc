#include "output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

void hold_standard_descriptors()
{
	// Read-only, so that writing a message to a standard output that was
	// closed fails, as it would have, instead of vanishing.
	for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
		if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDONLY) != fd)
			return;
}

void show_own_pid()
{
	std::printf("%d\n", static_cast<int>(getpid()));
	if (std::fflush(stdout) != 0)
		std::fprintf(stderr, "receiver: cannot show its process ID: %s\n", std::strerror(errno));
}

bool show_message(const char *text, std::size_t length, pid_t sender)
{
	while (length > 0) {
		const ssize_t n = write(STDOUT_FILENO, text, length);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			std::fprintf(stderr, "receiver: message from %d not shown: %s\n",
			             static_cast<int>(sender),
			             n < 0 ? std::strerror(errno) : "nothing written");
			return false;
		}
		text += n;
		length -= static_cast<std::size_t>(n);
	}
	return true;
}

void say_too_long(pid_t sender, std::size_t longest)
{
	std::fprintf(stderr, "receiver: message from %d longer than %zu bytes, refused\n",
	             static_cast<int>(sender), longest - 1);
}

void say_not_permitted(pid_t sender)
{
	std::fprintf(stderr, "receiver: cannot acknowledge %d: %s\n", static_cast<int>(sender),
	             std::strerror(EPERM));
}
