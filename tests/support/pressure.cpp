#include "pressure.hpp"

#include <ctime>
#include <fstream>
#include <string>

namespace testing_support {

namespace {

long long now_us()
{
	timespec t{};
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1'000'000LL + t.tv_nsec / 1000;
}

// The cgroup's own file where there is one: the machine's counts the
// waits of tasks on CPUs this process cannot use.
std::string pressure_path()
{
	std::ifstream cgroup("/proc/self/cgroup");
	for (std::string line; std::getline(cgroup, line);) {
		if (line.rfind("0::/", 0) != 0)
			continue;
		const std::string path = "/sys/fs/cgroup" + line.substr(3) + "/cpu.pressure";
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

} // namespace

stall_meter::stall_meter() : stalled_us(stall_total_us()), started_us(now_us())
{
}

std::optional<double> stall_meter::share() const
{
	const std::optional<long long> now = stall_total_us();
	const long long elapsed = now_us() - started_us;
	if (!stalled_us || !now || elapsed <= 0)
		return std::nullopt;
	return static_cast<double>(*now - *stalled_us) / static_cast<double>(elapsed);
}

} // namespace testing_support
