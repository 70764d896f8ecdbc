#pragma once

// Rebuilding a message from its bits, least significant bit first, into a
// buffer of fixed size.

#include <cstddef>

struct frame {
	char *text = nullptr;
	std::size_t capacity = 0;
	std::size_t length = 0;
	unsigned int byte = 0;
	int bits = 0;
};

// The longest message text a client can send, with the newline it adds:
// the kernel passes no single argument of 32 pages or more.
std::size_t longest_message();

enum class step { more, ended, too_long };

step add_bit(frame &f, bool one);
void clear(frame &f);
