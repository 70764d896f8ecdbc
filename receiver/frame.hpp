#pragma once

// Rebuilding a message from its bits, least significant bit first, into a
// buffer of fixed size that the frame does not own.

#include <cstddef>
#include <span>

struct frame {
	std::size_t length = 0; // bytes of text so far
	unsigned int byte = 0;  // the bits so far of the byte after them
	int bits = 0;
};

// The longest message text a client can send, with the newline it adds:
// the kernel passes no single argument of 32 pages or more.
std::size_t longest_message();

enum class step { more, ended, too_long };

step add_bit(frame &f, std::span<char> text, bool one);
