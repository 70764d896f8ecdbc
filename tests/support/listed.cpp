/*
 * Puts a newline and two spaces before each item, so no items give an empty string.
 */
#include "listed.hpp"

namespace testing_support {

std::string listed(const std::vector<std::string> &lines)
{
	std::string s;
	for (const std::string &line : lines)
		s += "\n  " + line;
	return s;
}

std::string listed(const std::vector<std::size_t> &clients, const std::vector<std::string> &messages,
		   const std::vector<int> &codes)
{
	std::string s;
	// Each index must be in range for both messages and codes.
	for (const std::size_t i : clients)
		s += "\n  " + messages[i] + ": " + std::to_string(codes[i]);
	return s;
}

} // namespace testing_support
