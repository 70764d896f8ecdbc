#pragma once

// Lists given on a command line, "a,b,c".

#include <string>
#include <vector>

namespace testing_support {

// The names between the commas, each as written, an empty one included.
std::vector<std::string> split_at_commas(const std::string &list);

} // namespace testing_support
