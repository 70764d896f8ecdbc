/*
 * Makes a temporary directory that its object removes again, optionally with a small tmpfs on top,
 * and polls a file until it holds a full line.
 */
#include "scratch.hpp"

#include "files.hpp"

#include <cstdlib>
#include <filesystem>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace testing_support {

scratch::scratch()
{
	char name[] = "/tmp/receiver_test.XXXXXX";
	if (mkdtemp(name) != nullptr)
		where = name;
}

scratch::~scratch()
{
	// Unmount first: a directory that is still a mount point cannot be removed.
	if (mounted)
		umount2(where.c_str(), MNT_DETACH);
	if (!where.empty())
		std::filesystem::remove_all(where);
}

bool scratch::mount_two_pages()
{
	// With 4096-byte pages this gives "size=8192,mode=0700".
	const std::string size = "size=" + std::to_string(2 * sysconf(_SC_PAGESIZE)) + ",mode=0700";
	mounted = mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) == 0;
	return mounted;
}

bool shows_pid_in(const std::string &path, std::chrono::milliseconds limit)
{
	const auto deadline = std::chrono::steady_clock::now() + limit;
	// Waiting for the newline avoids accepting a half-written number.
	while (file_text(path).find('\n') == std::string::npos) {
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds{5});
	}
	return true;
}

} // namespace testing_support
