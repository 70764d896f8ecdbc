#pragma once

// A third party that floods the client with a signal, SIGUSR1 unless told.  It sends only to a
// client that the test started and has not reaped yet, so the pid cannot
// belong to anyone else: destroy it before reaping the client.

#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/types.h>
#include <thread>

namespace testing_support {

class stray_sender {
      public:
	stray_sender(pid_t target, std::chrono::microseconds gap, int signo = SIGUSR1)
	    : worker([this, target, gap, signo] {
		      while (!done.load()) {
			      kill(target, signo);
			      std::this_thread::sleep_for(gap);
		      }
	      })
	{
	}
	stray_sender(const stray_sender &) = delete;
	stray_sender &operator=(const stray_sender &) = delete;
	~stray_sender()
	{
		done.store(true);
		worker.join();
	}

      private:
	std::atomic<bool> done{false};
	std::thread worker;
};

} // namespace testing_support
