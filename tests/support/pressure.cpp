#include "pressure.hpp"

#include "clock.hpp"
#include "placement.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

namespace {

// The cgroup's own file where there is one: the machine's counts the
// waits of tasks on CPUs this process cannot use.
std::string pressure_path()
{
	std::ifstream cgroup("/proc/self/cgroup");
	for (std::string line; std::getline(cgroup, line);) {
		if (line.rfind("0::/", 0) != 0)
			continue;
		std::string path = "/sys/fs/cgroup" + line.substr(3) + "/cpu.pressure";
		if (std::ifstream(path).good())
			return path;
	}
	return "/proc/pressure/cpu";
}

// "some avg10=... avg60=... avg300=... total=US": the total.
std::optional<long long> stall_total_us()
{
	std::ifstream pressure(pressure_path());
	std::string word;
	if (!(pressure >> word) || word != "some")
		return std::nullopt;
	while (pressure >> word)
		if (word.rfind("total=", 0) == 0)
			return std::stoll(word.substr(6));
	return std::nullopt;
}

struct cpu_times {
	long long busy = 0;
	long long all = 0;
};

// The lines "cpuN user nice system idle iowait irq softirq steal ..." of
// the CPUs in the affinity mask, added up.
std::optional<cpu_times> usable_cpu_times()
{
	const std::vector<int> allowed = allowed_cpus();
	if (allowed.empty())
		return std::nullopt;
	std::ifstream stat("/proc/stat");
	cpu_times t;
	for (std::string line; std::getline(stat, line);) {
		if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] == ' ')
			continue;
		std::istringstream fields(line.substr(3));
		int cpu = -1;
		fields >> cpu;
		if (std::find(allowed.begin(), allowed.end(), cpu) == allowed.end())
			continue;
		long long ticks = 0;
		// The first eight; guest time is counted in user time already.
		for (int field = 0; field < 8 && fields >> ticks; field++) {
			t.all += ticks;
			if (field != 3 && field != 4) // idle, iowait
				t.busy += ticks;
		}
	}
	if (t.all == 0)
		return std::nullopt;
	return t;
}

} // namespace

std::optional<double> busy_share(std::chrono::milliseconds over)
{
	const std::optional<cpu_times> before = usable_cpu_times();
	std::this_thread::sleep_for(over);
	const std::optional<cpu_times> after = usable_cpu_times();
	if (!before || !after || after->all <= before->all)
		return std::nullopt;
	return static_cast<double>(after->busy - before->busy) /
	       static_cast<double>(after->all - before->all);
}

stall_meter::stall_meter() : stalled_us(stall_total_us()), started_us(monotonic_ns() / 1000)
{
}

std::optional<double> stall_meter::share() const
{
	const std::optional<long long> now = stall_total_us();
	const long long elapsed = monotonic_ns() / 1000 - started_us;
	if (!stalled_us || !now || elapsed <= 0)
		return std::nullopt;
	return static_cast<double>(*now - *stalled_us) / static_cast<double>(elapsed);
}

} // namespace testing_support
