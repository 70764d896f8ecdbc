#include "ack_taker.hpp"

#include "proc_file.hpp"
#include "protocol.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <optional>

namespace {

// A status file of /proc runs to a kilobyte or two; one longer than this
// (thousands of supplementary groups) hides its masks, and tells nothing.
constexpr std::size_t status_size = 4096;

// The value of a field of a status file ("\nSigCgt:"), past the blanks after
// its name; nullptr if there is no such field.
const char *field_value(const char *status, const char *name)
{
	const char *at = std::strstr(status, name);
	if (at == nullptr)
		return nullptr;
	at += std::strlen(name);
	return at + std::strspn(at, " \t");
}

// A signal mask is written in hexadecimal, most significant digit first,
// bit 0 for signal 1, in as many digits as the architecture has signals.
// Nothing if the field is not there or too short.
std::optional<bool> holds_ack_signal(const char *status, const char *name)
{
	const char *mask = field_value(status, name);
	if (mask == nullptr)
		return std::nullopt;
	const std::size_t digits = std::strspn(mask, "0123456789abcdefABCDEF");
	const auto bit = static_cast<unsigned>(protocol::ack_signal - 1);
	if (digits <= bit / 4)
		return std::nullopt;
	const char digit[2] = {mask[digits - 1 - bit / 4], '\0'};
	return ((std::strtoul(digit, nullptr, 16) >> (bit % 4)) & 1U) != 0;
}

// What one thread would make of SIGUSR1, in rising order of what it says of
// the process: nothing once it has ended, as a zombie leader has; shielded
// where it blocks it or waits for it; doubtful where /proc cannot tell;
// exposed where it would take it as its disposition says.
enum class guard { nothing, shielded, doubtful, exposed };

// A thread that has just fallen asleep may for a while read as not asleep
// to its wait channel, which the scheduler names only once the thread is
// off its run queue: so a few short pauses, and no more.
constexpr int settle_tries = 3;
constexpr timespec settle_pause{0, 200'000};

bool read_channel(const char *path, char *channel, std::size_t size)
{
	bool read = read_start(path, channel, size);
	for (int i = 0; i < settle_tries && read && std::strcmp(channel, "0") == 0; i++) {
		nanosleep(&settle_pause, nullptr);
		read = read_start(path, channel, size);
	}
	return read && std::strcmp(channel, "0") != 0;
}

// sigtimedwait takes the signals it waits for out of the thread's blocked
// set until it returns, so /proc shows them unblocked meanwhile: only the
// function the thread sleeps in, its wait channel, tells such a thread from
// one whose SIGUSR1 is open.  The channel reads "0" for a thread that runs,
// or that is not ours to read.
guard guard_of_wait(pid_t pid, long tid)
{
	char path[64];
	std::snprintf(path, sizeof path, "/proc/%d/task/%ld/wchan", static_cast<int>(pid), tid);
	char channel[128];
	if (!read_channel(path, channel, sizeof channel))
		return guard::doubtful;
	return std::strstr(channel, "sigtimedwait") != nullptr ? guard::shielded : guard::exposed;
}

// A thread that runs, is stopped or cannot be woken is in no wait for a
// signal.  (One in sigtimedwait runs for a few instructions between opening
// its wait and falling asleep, right after it has sent its bit: read then,
// it is taken for exposed, and its bit for a stray.)
guard guard_of_thread(pid_t pid, long tid)
{
	char path[64];
	std::snprintf(path, sizeof path, "/proc/%d/task/%ld/status", static_cast<int>(pid), tid);
	char status[status_size];
	if (!read_start(path, status, sizeof status))
		return guard::nothing; // ended meanwhile
	const char *state = field_value(status, "\nState:");
	const std::optional<bool> blocks = holds_ack_signal(status, "\nSigBlk:");
	if (state == nullptr || !blocks)
		return guard::doubtful;
	if (*state == 'Z' || *state == 'X')
		return guard::nothing;
	if (*blocks)
		return guard::shielded;
	return *state == 'S' ? guard_of_wait(pid, tid) : guard::exposed;
}

could_take verdict_of(guard all)
{
	switch (all) {
	case guard::shielded:
		return could_take::yes;
	case guard::exposed:
		return could_take::no;
	default:
		return could_take::unknown;
	}
}

// A signal for the process goes to a thread that does not block it, so one
// exposed thread is enough: the rest need not be read.
could_take could_take_in_threads(pid_t pid)
{
	char path[32];
	std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
	DIR *threads = opendir(path);
	if (threads == nullptr)
		return could_take::unknown; // no /proc, or out of file descriptors
	guard all = guard::nothing;
	for (const dirent *t = readdir(threads); t != nullptr && all != guard::exposed;
	     t = readdir(threads)) {
		const long tid = std::strtol(t->d_name, nullptr, 10);
		if (tid > 0)
			all = std::max(all, guard_of_thread(pid, tid));
	}
	closedir(threads);
	return verdict_of(all);
}

// A handler is the whole process's: where one catches SIGUSR1, its status
// alone decides.
could_take could_take_in_process(pid_t pid)
{
	char path[32];
	std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
	char status[status_size];
	if (!read_start(path, status, sizeof status))
		return could_take::unknown;
	const std::optional<bool> caught = holds_ack_signal(status, "\nSigCgt:");
	if (!caught)
		return could_take::unknown;
	return *caught ? could_take::yes : could_take_in_threads(pid);
}

} // namespace

could_take could_take_ack(const sender &s)
{
	const pid_t pid = pid_in_proc(s);
	const could_take c = pid != 0 ? could_take_in_process(pid) : could_take::unknown;
	return has_exited(s) ? could_take::unknown : c;
}
