#pragma once

// Whether a message can fit in the free space of the file system that
// holds the output file, judged before any of it is written.  Every number
// is passed in; none is read here.

struct file_space {
	unsigned long long size_of_all = 0; // bytes the file system holds; 0 if it counts none (a memfd)
	unsigned long long free = 0;        // bytes the file system would give the receiver
	unsigned long long block = 0;       // its unit of allocation
	unsigned long long size = 0;        // of the file
	unsigned long long allocated = 0;   // bytes of the blocks the file has
};

// False only if `total` bytes written at offset `at` need more new blocks
// than are free, whatever the file system does in between; where it
// cannot be told, true, and the write then says.
bool fits_in_free_space(const file_space &space, unsigned long long at, unsigned long long total);
