#pragma once

// Rebuilding a message from its bits, least significant bit first, into a
// buffer of its own that grows as the frame fills.

#include <cstddef>
#include <vector>

struct frame {
	std::vector<char> text; // the bytes of text so far
	unsigned int byte = 0;  // the bits so far of the byte after them
	int bits = 0;
};

// The longest message text a client can send, with the newline it adds:
// the kernel passes no single argument of 32 pages or more.
std::size_t longest_message();

enum class step { more, ended, too_long };

// Adds a bit to a frame whose text may hold `longest` bytes at most.
step add_bit(frame &f, std::size_t longest, bool one);

// True if the next bit, `one` or not, ends the frame's zero byte.
bool ends_frame(const frame &f, bool one);
