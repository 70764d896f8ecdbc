/*
 * Starts the receiver through a shell, whose script can first change descriptors and limits, and
 * turns a child's ending into one number.
 */
#include "receiver_start.hpp"

#include "client_run.hpp"

#include <sys/wait.h>

namespace testing_support {

child start_receiver_by(const std::string &script, bool pid_shown)
{
	// The shell takes the argument after the script as $0, so scripts name the receiver that way.
	child c = spawn({"/bin/sh", "-c", script, RECEIVER_PATH});
	// The line is dropped, so the caller is not told if none came.
	read_line(pid_shown ? c.out : c.err, milliseconds{5000});
	return c;
}

child start_receiver_with_descriptors(int descriptors)
{
	return start_receiver_by("exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && ulimit -n " +
					 std::to_string(descriptors) + " && exec \"$0\"",
				 true);
}

int exit_of(child &c)
{
	const std::optional<int> status = finish_unless_stalled(c, hang_limit);
	discard(c);
	return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

} // namespace testing_support
