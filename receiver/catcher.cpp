#include "catcher.hpp"

#include "own_cpu.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t slot_count = sizeof catcher::slots / sizeof catcher::slots[0];
static_assert((slot_count & (slot_count - 1)) == 0, "slots are indexed by a mask");

pid_t own_tid()
{
	return static_cast<pid_t>(syscall(SYS_gettid));
}

void wake_thread(pid_t tid)
{
	syscall(SYS_tgkill, getpid(), tid, wake_signal);
}

// Sleeps while *word is still `seen`; returns at once if it no longer is.
void sleep_on(const void *word, std::uint32_t seen)
{
	syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void wake_sleeper(const void *word)
{
	syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void wait_while_resting(catcher &c)
{
	while (c.state.load() == catching::resting)
		sleep_on(&c.state, static_cast<std::uint32_t>(catching::resting));
}

// Full only while the main thread is kept from taking what was caught;
// meanwhile signals wait in the kernel, as they would without a catcher.
// The main thread wakes it when it takes from a full ring (take_caught).
void wait_for_room(const catcher &c)
{
	for (;;) {
		const std::uint32_t h = c.head.load(std::memory_order_acquire);
		if (c.tail.load(std::memory_order_relaxed) - h < slot_count)
			return;
		sleep_on(&c.head, h);
	}
}

void keep(catcher &c, const siginfo_t &info)
{
	const std::uint32_t t = c.tail.load(std::memory_order_relaxed);
	c.slots[t % slot_count] = info;
	// Before the main thread is looked at: it marks itself asleep before it
	// looks at the tail, so one of the two sees the other.
	c.tail.store(t + 1, std::memory_order_seq_cst);
	if (c.main_asleep.exchange(0) == 1)
		wake_thread(c.main_tid);
}

void *catch_signals(void *arg)
{
	catcher &c = *static_cast<catcher *>(arg);
	c.catcher_tid = own_tid();
	ask_for_short_slice();
	for (;;) {
		wait_while_resting(c);
		if (c.state.load() == catching::ended)
			return nullptr;
		wait_for_room(c);
		siginfo_t info{};
		const int signo = sigwaitinfo(&c.woken, &info);
		if (signo > 0 && signo != wake_signal)
			keep(c, info);
	}
}

} // namespace

bool start_catcher(catcher &c, const sigset_t &wanted)
{
	c.woken = wanted;
	sigaddset(&c.woken, wake_signal);
	c.main_tid = own_tid();
	sigset_t all;
	sigfillset(&all);
	sigset_t before;
	pthread_sigmask(SIG_SETMASK, &all, &before);
	const bool started = pthread_create(&c.thread, nullptr, catch_signals, &c) == 0;
	pthread_sigmask(SIG_SETMASK, &before, nullptr);
	return started;
}

// A catcher told to rest may be asleep in its wait: the wake signal ends
// it.  One that has not yet shown its thread ID looks at `state` first.
void arm_catcher(catcher &c, bool armed)
{
	const catching wanted = armed ? catching::armed : catching::resting;
	if (c.state.load() == wanted)
		return;
	c.state.store(wanted);
	if (armed)
		wake_sleeper(&c.state);
	else if (const pid_t tid = c.catcher_tid.load(); tid != 0)
		wake_thread(tid);
}

// Wherever the catcher sleeps, it wakes and looks at `state`: resting, on
// its futex; waiting for room, on `head`, where it is given the room,
// since nothing caught is taken any more; waiting for a signal, for the
// wake signal.
void end_catcher(catcher &c)
{
	c.state.store(catching::ended);
	wake_sleeper(&c.state);
	c.head.store(c.tail.load());
	wake_sleeper(&c.head);
	if (const pid_t tid = c.catcher_tid.load(); tid != 0)
		wake_thread(tid);
	pthread_join(c.thread, nullptr);
}

bool take_caught(catcher &c, siginfo_t &info)
{
	const std::uint32_t h = c.head.load(std::memory_order_relaxed);
	const std::uint32_t t = c.tail.load(std::memory_order_seq_cst);
	if (h == t)
		return false;
	info = c.slots[h % slot_count];
	c.head.store(h + 1, std::memory_order_release);
	if (t - h == slot_count)
		wake_sleeper(&c.head);
	return true;
}

void mark_asleep(catcher &c)
{
	c.main_asleep.store(1, std::memory_order_seq_cst);
}

void mark_awake(catcher &c)
{
	c.main_asleep.store(0);
}
