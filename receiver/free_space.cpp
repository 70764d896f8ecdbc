#include "free_space.hpp"

#include <algorithm>

bool fits_in_free_space(const file_space &space, unsigned long long at, unsigned long long total)
{
	// A write that ends in the file's last block, partly filled, or in
	// what is allocated past it (kept ahead by the file system, or blocks
	// larger than it says) needs no block of its own: every byte up to
	// the larger of the two ends takes none of the free space.
	// One of no size (a memfd, a tmpfs without a limit) tells nothing free.
	if (space.size_of_all == 0)
		return true;
	const unsigned long long block = std::max(space.block, 1ULL);
	const unsigned long long held = std::max((space.size + block - 1) / block * block, space.allocated);
	const unsigned long long end = at + total;
	return end <= held || end - held <= space.free;
}
