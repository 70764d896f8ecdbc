#pragma once

// Whole files, written and read at once.

#include <string>

namespace testing_support {

// Writes the text to the file, made if it is not there; false if not all
// of it could be written.
bool write_file(const std::string &path, const std::string &text);

// All that the file holds; empty if it cannot be read.
std::string file_text(const std::string &path);

// All that the open file holds, read at offsets: another process may write
// through the same file description, whose offset a read would move.
std::string file_text(int fd);

} // namespace testing_support
