#pragma once

// A directory of a test's own, and the files a receiver writes there.

#include <chrono>
#include <string>

namespace testing_support {

// A private directory, on a tmpfs of two pages if asked: removed, and
// unmounted, with all it holds.
class scratch {
      public:
	scratch();
	scratch(const scratch &) = delete;
	scratch &operator=(const scratch &) = delete;
	~scratch();
	bool mount_two_pages();
	// Empty if it could not be made.
	const std::string &path() const
	{
		return where;
	}

      private:
	std::string where;
	bool mounted = false;
};

// Once the receiver's output file holds its process ID, a line of its own;
// false past the limit.
bool shows_pid_in(const std::string &path, std::chrono::milliseconds limit);

} // namespace testing_support
