#pragma once

// Lines of a failure's message, each indented on a line of its own.

#include <cstddef>
#include <string>
#include <vector>

namespace testing_support {

std::string listed(const std::vector<std::string> &lines);

// The clients named by their place among the messages, each with its
// message and exit code.
std::string listed(const std::vector<std::size_t> &clients, const std::vector<std::string> &messages,
		   const std::vector<int> &codes);

} // namespace testing_support
