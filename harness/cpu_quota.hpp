#pragma once

// A CPU cgroup of this process's own that limits the processes moved into
// it to 20 ms of CPU time in every 200 ms, as a container may: in cgroup v2
// or, failing that, v1.  Removed at the end; it must be empty by then.

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace testing_support {

class cpu_quota {
      public:
	// `name` and this process's ID name the group.  Needs root.
	explicit cpu_quota(const std::string &name);
	cpu_quota(const cpu_quota &) = delete;
	cpu_quota &operator=(const cpu_quota &) = delete;
	~cpu_quota();
	bool made() const
	{
		return !dir.empty();
	}
	// The file a process ID is written to, to move that process in from
	// its next time slice on; empty if the group could not be made.
	std::string procs() const;
	bool take(pid_t pid) const;

      private:
	bool try_make(const std::string &path,
		      const std::vector<std::pair<std::string, std::string>> &settings);
	std::string dir;
};

} // namespace testing_support
