#pragma once

// The catcher: a second thread that waits for the signals the receiver
// takes, so that one that comes while the main thread is not waiting is
// taken off the pending set at once, where the next of its kind would
// merge with it.  The kernel hands a process's signal to its main thread
// while that sleeps waiting for it, and to the catcher otherwise.  What
// the catcher takes it keeps, in order, until the main thread takes it.

#include <atomic>
#include <csignal>
#include <cstdint>
#include <pthread.h>
#include <sys/types.h>

enum class catching : std::uint32_t { resting, armed, ended };

struct catcher {
	std::atomic<std::uint32_t> head{0}; // the next to take: the main thread's
	std::atomic<std::uint32_t> tail{0}; // the next to fill: the catcher's
	std::atomic<catching> state{catching::armed};
	std::atomic<int> main_asleep{0}; // the main thread waits, or is about to
	pid_t main_tid = 0;
	std::atomic<pid_t> catcher_tid{0}; // 0 until the thread runs
	pthread_t thread{};
	sigset_t woken{}; // the signals it takes, and the wake signal
	siginfo_t slots[256];
};

// `state` and `head` are futex words: 32 bits that the kernel reads as such.
static_assert(std::atomic<catching>::is_always_lock_free && sizeof(std::atomic<catching>) == 4);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free && sizeof(std::atomic<std::uint32_t>) == 4);

// The signal, blocked in both threads, by which each wakes the other.  A
// standard one, ignored by default: it is sent even when the queue of
// real-time signals that the user may have pending is full, and wakes
// that come before the first is taken merge into one.
constexpr int wake_signal = SIGURG;

// Starts the catcher, armed, for `wanted`; false if no thread could be
// started, and then the main thread takes every signal itself.  The
// catcher blocks every signal but the ones it waits for.
bool start_catcher(catcher &c, const sigset_t &wanted);

// Ends the catcher and waits for its thread: only then may `c` go.
void end_catcher(catcher &c);

// Arms the catcher or lets it rest; a resting catcher takes no signal.
void arm_catcher(catcher &c, bool armed);

// Takes the oldest signal the catcher holds; false if it holds none.
bool take_caught(catcher &c, siginfo_t &info);

// Around a wait of the main thread on `wanted` and wake_signal: marked
// asleep, the catcher wakes it for each signal it takes, and a signal
// taken before the mark is found by the first take_caught after it.
void mark_asleep(catcher &c);
void mark_awake(catcher &c);
