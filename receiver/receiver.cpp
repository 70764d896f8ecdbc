// receiver: prints the messages that clients send it, one signal per bit.
//
// Prints its process ID on the first line, then, for every complete frame,
// the message (with the newline the client adds) in one write.  Each sender
// has a frame of its own, so clients that send at once do not mix.  SIGINT
// or SIGTERM ends it with exit status 0.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <unistd.h>
#include <vector>

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

namespace {

constexpr std::size_t max_senders = 16;
// The kernel passes no single argument longer than 32 pages, so no message
// from the client is longer; the newline it adds takes one byte more.
constexpr std::size_t max_message = 32 * 4096 + 1;

struct frame {
	pid_t sender = 0; // 0: the slot is free
	int pidfd = -1;   // the sender itself, not whoever gets its pid next
	unsigned int byte = 0;
	int bits = 0;
	std::size_t length = 0;
	bool too_long = false;
	char text[max_message];
};

bool has_exited(const frame &f)
{
	pollfd p{f.pidfd, POLLIN, 0};
	return poll(&p, 1, 0) == 1;
}

void release(frame &f)
{
	if (f.pidfd >= 0)
		close(f.pidfd);
	f.sender = 0;
	f.pidfd = -1;
	f.byte = 0;
	f.bits = 0;
	f.length = 0;
	f.too_long = false;
}

bool claim(frame &f, pid_t sender)
{
	release(f);
	f.pidfd = pidfd_open(sender, 0);
	if (f.pidfd < 0)
		return false;
	f.sender = sender;
	return true;
}

frame *free_slot(std::vector<frame> &frames)
{
	for (frame &f : frames)
		if (f.sender == 0)
			return &f;
	for (frame &f : frames)
		if (has_exited(f)) {
			release(f);
			return &f;
		}
	return nullptr;
}

// The frame of the process that sent this signal.  A process that has
// exited mid-frame leaves its half message behind; a later process that
// reuses its pid must not continue it.
frame *frame_of(std::vector<frame> &frames, pid_t sender)
{
	for (frame &f : frames)
		if (f.sender == sender) {
			if (has_exited(f) && !claim(f, sender))
				return nullptr;
			return &f;
		}
	frame *f = free_slot(frames);
	if (f == nullptr || !claim(*f, sender))
		return nullptr;
	return f;
}

void write_all(const char *text, std::size_t length)
{
	while (length > 0) {
		const ssize_t n = write(STDOUT_FILENO, text, length);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return;
		text += n;
		length -= static_cast<std::size_t>(n);
	}
}

void finish(frame &f)
{
	if (f.too_long)
		std::fprintf(stderr, "receiver: message from %d too long, dropped\n", static_cast<int>(f.sender));
	else
		write_all(f.text, f.length);
	release(f);
}

void add_bit(frame &f, bool one)
{
	if (one)
		f.byte |= 1U << f.bits;
	if (++f.bits < 8)
		return;
	const char c = static_cast<char>(f.byte);
	f.byte = 0;
	f.bits = 0;
	if (c == '\0')
		finish(f);
	else if (f.length < max_message)
		f.text[f.length++] = c;
	else
		f.too_long = true;
}

// A sender that cannot have a frame (too many at once) gets no
// acknowledgement, and its client gives up.  The last byte of a frame is
// written out before it is acknowledged, so a client that succeeded has
// had its message shown.
void take(std::vector<frame> &frames, const siginfo_t &info)
{
	if (info.si_code != SI_USER && info.si_code != SI_QUEUE)
		return;
	frame *f = frame_of(frames, info.si_pid);
	if (f == nullptr)
		return;
	add_bit(*f, info.si_signo == SIGUSR1);
	kill(info.si_pid, SIGUSR1);
}

} // namespace

int main(int argc, char **)
{
	if (argc != 1) {
		std::fputs("usage: receiver\n", stderr);
		return 2;
	}
	sigset_t wanted;
	sigemptyset(&wanted);
	for (const int signo : {SIGUSR1, SIGUSR2, SIGINT, SIGTERM})
		sigaddset(&wanted, signo);
	// Every signal is taken synchronously, in order, by sigwaitinfo: no
	// handler runs, so nothing here has to be async-signal-safe.
	sigprocmask(SIG_BLOCK, &wanted, nullptr);
	std::printf("%d\n", static_cast<int>(getpid()));
	std::fflush(stdout);

	std::vector<frame> frames(max_senders);
	for (;;) {
		siginfo_t info{};
		const int signo = sigwaitinfo(&wanted, &info);
		if (signo == SIGINT || signo == SIGTERM)
			return 0;
		if (signo == SIGUSR1 || signo == SIGUSR2)
			take(frames, info);
	}
}
