/*
 * Reads thread details from /proc afresh on each call and keeps nothing, so an answer may be out
 * of date once returned.
 */
#include "tasks.hpp"

#include "process.hpp"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <string>

namespace testing_support {

long call_of(pid_t tid)
{
	std::ifstream syscall("/proc/" + std::to_string(tid) + "/syscall");
	long number = -1;
	syscall >> number; // "running" reads as none
	return number;
}

std::vector<pid_t> other_threads(pid_t pid)
{
	std::vector<pid_t> tids;
	DIR *tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
	if (tasks == nullptr)
		return tids;
	while (const dirent *entry = readdir(tasks)) {
		const pid_t tid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
		// The entries "." and ".." convert to 0 and drop out here.
		if (tid > 0 && tid != pid)
			tids.push_back(tid);
	}
	closedir(tasks);
	// readdir promises no order.
	std::sort(tids.begin(), tids.end());
	return tids;
}

long long switches_of(pid_t tid)
{
	const std::map<std::string, std::string> status = status_of(tid);
	long long total = 0;
	for (const char *key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
		const auto field = status.find(key);
		// One missing counter voids the sum, so a partial total is never returned; with both, 12
		// and 3 give 15.
		if (field == status.end())
			return -1;
		total += std::stoll(field->second);
	}
	return total;
}

} // namespace testing_support
