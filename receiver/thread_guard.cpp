#include "thread_guard.hpp"

#include "protocol.hpp"

#include <cstdlib>
#include <cstring>
#include <sys/syscall.h>

namespace {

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

// sigtimedwait, sigwaitinfo and sigwait wait in rt_sigtimedwait or, on a
// 32-bit architecture, in rt_sigtimedwait_time64 too, as the C library
// chooses.  The numbers are this build's own: a thread of another ABI (a
// 32-bit process on a 64-bit kernel) shows its own, and reads as in some
// other call.
bool is_sigtimedwait(long call)
{
#ifdef SYS_rt_sigtimedwait
	if (call == SYS_rt_sigtimedwait)
		return true;
#endif
#ifdef SYS_rt_sigtimedwait_time64
	if (call == SYS_rt_sigtimedwait_time64)
		return true;
#endif
	return false;
}

} // namespace

// A signal mask is written in hexadecimal, most significant digit first,
// bit 0 for signal 1, in as many digits as the architecture has signals: a
// mask that does not reach its line's end has lost its last digits, and
// with them the low signals.
std::optional<bool> holds_ack_signal(const char *status, const char *name)
{
	const char *mask = field_value(status, name);
	if (mask == nullptr)
		return std::nullopt;
	const std::size_t digits = std::strspn(mask, "0123456789abcdefABCDEF");
	const auto bit = static_cast<unsigned>(protocol::ack_signal - 1);
	if (digits <= bit / 4 || mask[digits] != '\n')
		return std::nullopt;
	const char digit[2] = {mask[digits - 1 - bit / 4], '\0'};
	return ((std::strtoul(digit, nullptr, 16) >> (bit % 4)) & 1U) != 0;
}

// A thread that runs, is stopped or cannot be woken is in no wait for a
// signal.  (One in sigtimedwait runs for a few instructions between opening
// its wait and falling asleep, right after it has sent its bit: read then,
// it is taken for exposed, and its bit for a stray.)
std::optional<guard> guard_of_status(const char *status)
{
	const char *state = field_value(status, "\nState:");
	const std::optional<bool> blocks = holds_ack_signal(status, "\nSigBlk:");
	if (state == nullptr || !blocks)
		return guard::doubtful;
	if (*state == 'Z' || *state == 'X')
		return guard::nothing;
	if (*blocks)
		return guard::shielded;
	if (*state == 'S')
		return std::nullopt;
	return guard::exposed;
}

// The wait channel reads "0" for a thread that runs, that the scheduler
// still keeps on its run queue (for a while after it fell asleep, or for
// long under load where the scheduler delays taking it off), or that is not
// ours to read.
named channel_named(const char *wchan)
{
	if (wchan[0] == '\0' || std::strcmp(wchan, "0") == 0)
		return named::nothing;
	return std::strstr(wchan, "sigtimedwait") != nullptr ? named::sigtimedwait : named::other;
}

// The syscall file starts with the number of the call the thread is
// blocked in (-1 where it is blocked outside any), or says "running".
named call_named(const char *syscall)
{
	if (std::strncmp(syscall, "running", std::strlen("running")) == 0)
		return named::other;
	char *end = nullptr;
	const long call = std::strtol(syscall, &end, 10);
	if (end == syscall || (*end != ' ' && *end != '\n'))
		return named::nothing;
	return is_sigtimedwait(call) ? named::sigtimedwait : named::other;
}

// The fields after the command name, which is in parentheses and may itself
// hold spaces and parentheses, follow the last ')', one space apart.
bool channel_ours(const char *stat)
{
	const char *space = std::strrchr(stat, ')');
	for (int field = 2; field < 35 && space != nullptr; field++)
		space = std::strchr(space + 1, ' ');
	return space != nullptr && space[1] == '1' && (space[2] == ' ' || space[2] == '\n');
}

// sigtimedwait takes the signals it waits for out of the thread's blocked
// set until it returns, so /proc shows them unblocked meanwhile: only what
// the thread sleeps in tells such a thread from one whose SIGUSR1 is open.
// Its wait channel names it once the scheduler has taken the thread off
// its run queue; its system call names it whenever it sleeps, but only to
// a reader that may trace it.  A channel that names nothing although it is
// ours to read is no sign of a wait for SIGUSR1: such a thread is exposed.
// Neither tells which signals the call waits for, so a thread asleep in
// sigtimedwait for another signal, SIGUSR1 open and at its default, passes
// for shielded, and an acknowledgement ends it.
guard guard_of_wait(const wait_view &w)
{
	if (w.channel != named::nothing)
		return w.channel == named::sigtimedwait ? guard::shielded : guard::exposed;
	if (w.call != named::nothing)
		return w.call == named::sigtimedwait ? guard::shielded : guard::exposed;
	return w.channel_ours ? guard::exposed : guard::doubtful;
}
