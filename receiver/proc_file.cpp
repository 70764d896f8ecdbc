/*
 * Fetches a file's beginning as text in a single read.
 */
#include "proc_file.hpp"

#include <fcntl.h>
#include <unistd.h>

bool read_start(const char *path, char *text, std::size_t size)
{
	const int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	// Leaves a byte for the terminator, so size must not be 0.
	const ssize_t n = read(fd, text, size - 1);
	close(fd);
	if (n <= 0)
		return false;
	text[n] = '\0';
	return true;
}
