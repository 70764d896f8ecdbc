/*
 * Makes a cgroup directory, writes the CPU limit into its files and keeps the path in `dir`, which
 * stays empty when neither attempt succeeds.
 */
#include "cpu_quota.hpp"

#include "files.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {

cpu_quota::cpu_quota(const std::string &name)
{
	const std::string group = "/" + name + "-" + std::to_string(getpid());
	// This file exists only at the root of a v2 hierarchy; without it, or if v2 refuses the limit,
	// v1 is tried.
	if (access("/sys/fs/cgroup/cgroup.controllers", F_OK) == 0 &&
	    try_make("/sys/fs/cgroup" + group, {{"/cpu.max", "20000 200000"}}))
		return;
	try_make("/sys/fs/cgroup/cpu" + group,
		 {{"/cpu.cfs_period_us", "200000"}, {"/cpu.cfs_quota_us", "20000"}});
}

cpu_quota::~cpu_quota()
{
	if (!dir.empty())
		rmdir(dir.c_str());
}

std::string cpu_quota::procs() const
{
	return dir.empty() ? std::string() : dir + "/cgroup.procs";
}

bool cpu_quota::take(pid_t pid) const
{
	return made() && write_file(procs(), std::to_string(pid));
}

bool cpu_quota::try_make(const std::string &path,
			 const std::vector<std::pair<std::string, std::string>> &settings)
{
	if (geteuid() != 0 || mkdir(path.c_str(), 0755) != 0)
		return false;
	for (const auto &[file, value] : settings) {
		if (!write_file(path + file, value)) {
			// No process has been moved in yet, so the directory can still be removed.
			rmdir(path.c_str());
			return false;
		}
	}
	dir = path;
	return true;
}

} // namespace testing_support
