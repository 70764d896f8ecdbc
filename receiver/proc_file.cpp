/*
 * Both readers open, read and close within one call, and count an empty file as a failure.
 */
#include "proc_file.hpp"

#include <fcntl.h>
#include <unistd.h>

bool read_start(const char *path, char *text, std::size_t size)
{
	const int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	const ssize_t n = read(fd, text, size - 1);
	close(fd);
	if (n <= 0)
		return false;
	text[n] = '\0';
	return true;
}

bool read_whole(const char *path, std::string &text)
{
	const int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	text.clear();
	char chunk[4096];
	ssize_t n = 0;
	while ((n = read(fd, chunk, sizeof chunk)) > 0)
		text.append(chunk, static_cast<std::size_t>(n));
	close(fd);
	// A failed read ends the loop with -1, so text may hold a part even when this is false.
	return n == 0 && !text.empty();
}
