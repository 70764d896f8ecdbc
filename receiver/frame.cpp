/*
 * Gathers bits into bytes and stores each full one, until a zero byte ends the frame.
 */
#include "frame.hpp"

#include "protocol.hpp"

#include <unistd.h>

std::size_t longest_message()
{
	const long page = sysconf(_SC_PAGESIZE);
	return 32 * static_cast<std::size_t>(page > 0 ? page : 4096);
}

step add_bit(frame &f, std::span<char> text, bool one)
{
	if (one)
		f.byte |= 1U << f.bits;
	if (++f.bits < protocol::bits_per_byte)
		return step::more;
	const char c = static_cast<char>(f.byte);
	f.byte = 0;
	f.bits = 0;
	// Tested before the room left, so a text that exactly fills the buffer can still end.
	if (c == '\0')
		return step::ended;
	if (f.length == text.size())
		return step::too_long;
	text[f.length++] = c;
	return step::more;
}
