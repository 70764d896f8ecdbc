#include "catcher.hpp"

#include "own_cpu.hpp"

#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <pthread.h>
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
	syscall(SYS_tgkill, getpid(), tid, wake_signal());
}

void wait_while_resting(catcher &c)
{
	while (c.armed.load() == 0)
		syscall(SYS_futex, &c.armed, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
}

// Full only while the main thread is kept from taking what was caught;
// meanwhile signals wait in the kernel, as they would without a catcher.
void wait_for_room(const catcher &c)
{
	const timespec pause{0, 50'000};
	while (c.tail.load(std::memory_order_relaxed) - c.head.load(std::memory_order_acquire) >= slot_count)
		nanosleep(&pause, nullptr);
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
		wait_for_room(c);
		siginfo_t info{};
		const int signo = sigwaitinfo(&c.woken, &info);
		if (signo > 0 && signo != wake_signal())
			keep(c, info);
	}
	return nullptr;
}

} // namespace

int wake_signal()
{
	return SIGRTMIN;
}

bool start_catcher(catcher &c, const sigset_t &wanted)
{
	c.wanted = wanted;
	c.woken = wanted;
	sigaddset(&c.woken, wake_signal());
	c.main_tid = own_tid();
	sigset_t all;
	sigfillset(&all);
	sigset_t before;
	pthread_sigmask(SIG_SETMASK, &all, &before);
	pthread_t thread{};
	const bool started = pthread_create(&thread, nullptr, catch_signals, &c) == 0;
	pthread_sigmask(SIG_SETMASK, &before, nullptr);
	if (started)
		pthread_detach(thread);
	return started;
}

// A catcher told to rest may be asleep in its wait: the wake signal ends
// it.  One that has not yet shown its thread ID looks at `armed` first.
void arm_catcher(catcher &c, bool armed)
{
	if ((c.armed.load() != 0) == armed)
		return;
	c.armed.store(armed ? 1 : 0);
	if (armed)
		syscall(SYS_futex, &c.armed, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
	else if (const pid_t tid = c.catcher_tid.load(); tid != 0)
		wake_thread(tid);
}

bool take_caught(catcher &c, siginfo_t &info)
{
	const std::uint32_t h = c.head.load(std::memory_order_relaxed);
	if (h == c.tail.load(std::memory_order_seq_cst))
		return false;
	info = c.slots[h % slot_count];
	c.head.store(h + 1, std::memory_order_release);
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
