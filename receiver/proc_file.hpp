#pragma once

#include <cstddef>
#include <string>

// Reads the start of a small file of /proc, at most size - 1 bytes, as a
// string; false if nothing could be read.  The file is open only while it
// is read.
bool read_start(const char *path, char *text, std::size_t size);

// Reads a file of /proc whole, however long; false if nothing could be
// read, or not all of it.
bool read_whole(const char *path, std::string &text);
