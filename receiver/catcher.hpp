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
#include <sys/types.h>

struct catcher {
	std::atomic<std::uint32_t> head{0};  // the next to take: the main thread's
	std::atomic<std::uint32_t> tail{0};  // the next to fill: the catcher's
	std::atomic<std::uint32_t> armed{1}; // whether the catcher takes signals
	std::atomic<int> main_asleep{0};     // the main thread waits, or is about to
	pid_t main_tid = 0;
	std::atomic<pid_t> catcher_tid{0}; // 0 until the thread runs
	sigset_t wanted{};                 // the signals it takes
	sigset_t woken{};                  // and the one that wakes it to look at `armed`
	siginfo_t slots[256];
};

// The signal, blocked in both threads, by which each wakes the other.
int wake_signal();

// Starts the catcher, armed, for `wanted`; false if no thread could be
// started, and then the main thread takes every signal itself.  The
// catcher blocks every signal but the ones it waits for.
bool start_catcher(catcher &c, const sigset_t &wanted);

// Arms the catcher or lets it rest; a resting catcher takes no signal.
void arm_catcher(catcher &c, bool armed);

// Takes the oldest signal the catcher holds; false if it holds none.
bool take_caught(catcher &c, siginfo_t &info);

// Around a wait of the main thread on `wanted` and wake_signal(): marked
// asleep, the catcher wakes it for each signal it takes, and a signal
// taken before the mark is found by the first take_caught after it.
void mark_asleep(catcher &c);
void mark_awake(catcher &c);
