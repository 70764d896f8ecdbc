/*
 * Cuts a string at its commas: "a,,b" gives "a", "" and "b", and an empty string gives one empty
 * name.
 */
#include "lists.hpp"

namespace testing_support {

std::vector<std::string> split_at_commas(const std::string &list)
{
	std::vector<std::string> out;
	std::size_t from = 0;
	for (std::size_t comma = list.find(','); comma != std::string::npos; comma = list.find(',', from)) {
		out.push_back(list.substr(from, comma - from));
		from = comma + 1;
	}
	out.push_back(list.substr(from));
	return out;
}

} // namespace testing_support
