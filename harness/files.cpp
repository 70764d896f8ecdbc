/*
 * Writes or reads a whole file in one call, by path or by open descriptor.
 */
#include "files.hpp"

#include <fstream>
#include <iterator>
#include <unistd.h>

namespace testing_support {

bool write_file(const std::string &path, const std::string &text)
{
	std::ofstream file(path, std::ios::binary);
	file << text;
	return file.flush().good();
}

std::string file_text(const std::string &path)
{
	std::ifstream file(path, std::ios::binary);
	return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string file_text(int fd)
{
	std::string all;
	char buf[65536];
	for (off_t at = 0;;) {
		const ssize_t n = pread(fd, buf, sizeof buf, at);
		// An error ends the loop just as end of file does, so what was read before it is still
		// returned.
		if (n <= 0)
			return all;
		all.append(buf, static_cast<std::size_t>(n));
		at += n;
	}
}

} // namespace testing_support
