#pragma once

// Whether the machine was quiet while something ran: how long tasks that
// wanted a CPU had to wait for one, from the kernel's pressure stall
// information of this process's cgroup (a cpuset of its own, say), or of
// the whole machine.

#include <chrono>
#include <optional>

namespace testing_support {

class stall_meter {
      public:
	stall_meter();
	// The share of the time since construction in which some task waited
	// for a CPU; nothing where the kernel does not say.
	std::optional<double> share() const;

      private:
	std::optional<long long> stalled_us;
	long long started_us = 0;
};

// The share of the time in which the CPUs this process may use were busy,
// measured over the given stretch, from /proc/stat; nothing if it cannot be
// read.
std::optional<double> busy_share(std::chrono::milliseconds over);

} // namespace testing_support
