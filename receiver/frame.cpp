/*
 * Gathers bits into bytes and bytes into text, the frame carrying both between calls.
 */
#include "frame.hpp"

#include "protocol.hpp"

#include <unistd.h>

std::size_t longest_message()
{
	const long page = sysconf(_SC_PAGESIZE);
	return 32 * static_cast<std::size_t>(page > 0 ? page : 4096);
}

step add_bit(frame &f, std::size_t longest, bool one)
{
	if (one)
		f.byte |= 1U << f.bits;
	if (++f.bits < protocol::bits_per_byte)
		return step::more;
	const char c = static_cast<char>(f.byte);
	f.byte = 0;
	f.bits = 0;
	if (c == '\0')
		return step::ended;
	// Tested after the zero byte, so a full text can still end.
	if (f.text.size() == longest)
		return step::too_long;
	f.text.push_back(c);
	return step::more;
}

bool ends_frame(const frame &f, bool one)
{
	// Ask before add_bit takes this bit, as the eighth resets `bits`.
	return f.bits == protocol::bits_per_byte - 1 && f.byte == 0 && !one;
}
