#pragma once

// The kernel copies no single argument of 32 pages or more (MAX_ARG_STRLEN,
// its zero byte counted), so that is the longest message a client can be
// given: 131 071 bytes with x86-64's 4 KiB pages, 524 287 with 16 KiB.
// Read at run time, as the page size is a property of the machine.

#include <cstddef>
#include <unistd.h>

inline std::size_t longest_argument()
{
	return static_cast<std::size_t>(32 * sysconf(_SC_PAGESIZE) - 1);
}
