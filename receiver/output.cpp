#include "output.hpp"

#include "free_space.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <linux/capability.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// What goes out for one message: the end of a line left open, the sender's
// process ID, the text, the line end (or zero byte) that ends it.
struct pieces {
	std::array<iovec, 4> at{};
	int count = 0;
	std::size_t total = 0;
};

void add(pieces &p, const void *base, std::size_t length)
{
	if (length == 0)
		return;
	p.at[static_cast<std::size_t>(p.count++)] = iovec{const_cast<void *>(base), length};
	p.total += length;
}

void skip(pieces &p, int &first, std::size_t written)
{
	while (first < p.count && written >= p.at[static_cast<std::size_t>(first)].iov_len)
		written -= p.at[static_cast<std::size_t>(first++)].iov_len;
	if (first < p.count) {
		iovec &part = p.at[static_cast<std::size_t>(first)];
		part.iov_base = static_cast<char *>(part.iov_base) + written;
		part.iov_len -= written;
	}
}

// Until standard output can take a write (or says it cannot: an error, a
// reader gone); false, with errno ESRCH, if the sender whose message waits
// has exited first, as one that gave up waiting has.  For -1 no sender is
// waited on.  A standard output left non-blocking (by a supervisor, or a
// runtime that shares it) is waited for as a blocking one would be; SIGINT
// and SIGTERM still end the receiver from their handler meanwhile.
bool wait_for_room(int sender_pidfd)
{
	std::array<pollfd, 2> ready{{{STDOUT_FILENO, POLLOUT, 0}, {sender_pidfd, POLLIN, 0}}};
	while (poll(ready.data(), ready.size(), -1) < 0)
		if (errno != EINTR)
			return true; // the write itself then says what is wrong
	if (ready[1].revents != 0) {
		errno = ESRCH;
		return false;
	}
	return true;
}

// How many bytes went out; if not all, errno says why (0: the output took
// nothing, and gave no reason).  Until the first byte has gone out, the
// write waits on the sender as well: a message whose sender has exited
// meanwhile is not begun.
std::size_t write_pieces(pieces p, int sender_pidfd)
{
	if (!wait_for_room(sender_pidfd))
		return 0;
	std::size_t written = 0;
	int first = 0;
	while (first < p.count) {
		const ssize_t n =
			writev(STDOUT_FILENO, &p.at[static_cast<std::size_t>(first)], p.count - first);
		if (n < 0 &&
		    (errno == EINTR || (errno == EAGAIN && wait_for_room(written == 0 ? sender_pidfd : -1))))
			continue;
		if (n <= 0) {
			if (n == 0)
				errno = 0;
			return written;
		}
		written += static_cast<std::size_t>(n);
		skip(p, first, static_cast<std::size_t>(n));
	}
	return written;
}

char line_end(const output &out)
{
	return out.wanted.zero_ends ? '\0' : '\n';
}

// The text of the message a frame holds: without the newline the client
// ends it with, which a sender of raw bits may leave out.  Each message
// then ends as the options ask, on a line (or record) of its own.
std::size_t message_length(const char *text, std::size_t length)
{
	return length > 0 && text[length - 1] == '\n' ? length - 1 : length;
}

// Where the file's next byte is written, for a message that may have to be
// taken back; -1 where the receiver cannot know that it alone writes there.
off_t cut_start(const output &out)
{
	return out.regular && !out.appends ? lseek(STDOUT_FILENO, 0, SEEK_CUR) : -1;
}

// Where the file's next byte goes: its end, where it is appended to.
off_t write_offset(const output &out, const struct stat &st)
{
	return out.appends ? st.st_size : lseek(STDOUT_FILENO, 0, SEEK_CUR);
}

// The bytes written from `at` on, `total` of them, stay under the
// receiver's file size limit.
bool fits_under_limit(off_t at, std::size_t total)
{
	rlimit limit{};
	return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
	       static_cast<unsigned long long>(at) + total <= static_cast<unsigned long long>(limit.rlim_cur);
}

// Blocks kept back for privileged writers (ext4's reserve) are free to a
// receiver that holds CAP_SYS_RESOURCE, as root does; counting them for
// one that is not allowed them would only refuse less.  A reserve given to
// a user or group of its own (tune2fs -u, -g) no call tells.
bool may_use_reserved_blocks()
{
	__user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
	std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
	return syscall(SYS_capget, &header, data.data()) != 0 ||
	       (data[CAP_TO_INDEX(CAP_SYS_RESOURCE)].effective & CAP_TO_MASK(CAP_SYS_RESOURCE)) != 0;
}

// The room the file system holding the file has for it; false if it does
// not say.
bool space_of(const struct stat &st, file_space &space)
{
	struct statvfs fs {};
	if (fstatvfs(STDOUT_FILENO, &fs) != 0)
		return false;
	const unsigned long long unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
	const unsigned long long blocks = may_use_reserved_blocks() ? fs.f_bfree : fs.f_bavail;
	space.size_of_all = static_cast<unsigned long long>(fs.f_blocks) * unit;
	space.free = blocks * unit;
	space.block = unit;
	space.size = static_cast<unsigned long long>(st.st_size);
	space.allocated = static_cast<unsigned long long>(st.st_blocks) * 512;
	return true;
}

// Why a message of `total` bytes cannot go into the file whole, known
// before any of it is written: past the file size limit (EFBIG), or more
// than the file system has free (ENOSPC); 0 if it may fit.  One refused
// here need not be taken back, which a file that others append to or
// read cannot be, and the messages that fit are still shown.  A file
// someone else writes to can still grow in between, and its message is
// then cut.
int refusal_before_writing(const output &out, std::size_t total)
{
	struct stat st {};
	if (!out.regular || fstat(STDOUT_FILENO, &st) != 0)
		return 0;
	const off_t at = write_offset(out, st);
	if (at < 0)
		return 0;
	if (!fits_under_limit(at, total))
		return EFBIG;
	file_space space;
	if (space_of(st, space) && !fits_in_free_space(space, static_cast<unsigned long long>(at), total))
		return ENOSPC;
	return 0;
}

// A cut takes with it whatever another writer put after the message's
// beginning.  A write lease is granted only while no other open file
// description of the file exists (another program's, appending or not,
// or a reader's), and while it is held, anyone else's open of the file
// waits: nobody who opened the file loses a byte to the cut.  A process
// handed the receiver's very description by whoever started both writes
// through the receiver's own offset, and no call tells it apart.
// Truncating alone would leave the offset past the end, and the next
// message after a hole.
bool cut_back(off_t start)
{
	if (start < 0 || fcntl(STDOUT_FILENO, F_SETLEASE, F_WRLCK) != 0)
		return false;
	const bool cut =
		ftruncate(STDOUT_FILENO, start) == 0 && lseek(STDOUT_FILENO, start, SEEK_SET) == start;
	fcntl(STDOUT_FILENO, F_SETLEASE, F_UNLCK);
	return cut;
}

// What cannot be taken back (a pipe, a terminal, a file others may write)
// is at least put on a line of its own: now, by appending the line end if
// the output takes it, or else first thing before the next message.
void end_line(output &out)
{
	const char end = line_end(out);
	pieces p;
	add(p, &end, 1);
	out.line_open = write_pieces(p, -1) != 1;
}

const char *reason(int error)
{
	if (error == ESRCH)
		return "its sender exited before the output took it";
	return error != 0 ? std::strerror(error) : "nothing written";
}

// Takes back a message that could not be written whole, after `written`
// of its own bytes went out, and says so.  Cut back, the output is as it
// was before, a line end still owed or not.
void withdraw(output &out, pid_t sender, off_t start, std::size_t written, bool was_open)
{
	const int error = errno;
	if (written > 0 && cut_back(start)) {
		out.line_open = was_open;
		written = 0;
	}
	if (written == 0) {
		std::fprintf(stderr, "receiver: message from %d not shown: %s\n", static_cast<int>(sender),
			     reason(error));
		return;
	}
	end_line(out);
	std::fprintf(stderr, "receiver: message from %d not shown: %s; cut after %zu bytes%s\n",
		     static_cast<int>(sender), reason(error), written,
		     out.line_open ? ", its line ended before the next message" : "");
}

} // namespace

void reserve_standard_descriptors()
{
	// Read-only, so that writing a message to a standard output that was
	// closed fails, as it would have, instead of vanishing.
	for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
		if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDONLY) != fd)
			return;
}

output open_output(const options &wanted)
{
	// Past the limit, a write then fails with EFBIG and only that message
	// is refused.  A lease broken while the file is cut back says so with
	// SIGIO, which would end the receiver; the cut is over in moments.
	std::signal(SIGXFSZ, SIG_IGN);
	std::signal(SIGIO, SIG_IGN);
	output out;
	out.wanted = wanted;
	struct stat st {};
	out.regular = fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode);
	const int flags = fcntl(STDOUT_FILENO, F_GETFL);
	out.appends = flags != -1 && (flags & O_APPEND) != 0;
	return out;
}

void show_own_pid()
{
	std::printf("%d\n", static_cast<int>(getpid()));
	if (std::fflush(stdout) != 0)
		std::fprintf(stderr, "receiver: cannot show its process ID: %s\n", std::strerror(errno));
}

bool show_message(const char *text, std::size_t length, pid_t sender, int sender_pidfd, output &out)
{
	length = message_length(text, length);
	if (length == 0) {
		std::fprintf(stderr, "receiver: empty message from %d refused\n", static_cast<int>(sender));
		return false;
	}
	const char end = line_end(out);
	std::array<char, 24> pid{};
	const int pid_length =
		out.wanted.sender_pid ? std::snprintf(pid.data(), pid.size(), "%d ", static_cast<int>(sender))
				      : 0;
	pieces p;
	add(p, &end, out.line_open ? 1 : 0);
	const std::size_t lead = p.total;
	add(p, pid.data(), static_cast<std::size_t>(pid_length));
	add(p, text, length);
	add(p, &end, 1);
	const bool was_open = out.line_open;
	const int refusal = refusal_before_writing(out, p.total);
	if (refusal != 0) {
		errno = refusal;
		withdraw(out, sender, -1, 0, was_open);
		return false;
	}
	const off_t start = cut_start(out);
	const std::size_t written = write_pieces(p, sender_pidfd);
	if (written == p.total) {
		out.line_open = false;
		out.shown++;
		return true;
	}
	if (written >= lead)
		out.line_open = false;
	withdraw(out, sender, start, written > lead ? written - lead : 0, was_open);
	return false;
}

bool has_shown_enough(const output &out)
{
	return out.wanted.count != 0 && out.shown >= out.wanted.count;
}

void say_too_long(pid_t sender, std::size_t longest)
{
	std::fprintf(stderr, "receiver: message from %d longer than %zu bytes, refused\n",
		     static_cast<int>(sender), longest - 1);
}

void say_not_permitted(pid_t sender)
{
	std::fprintf(stderr, "receiver: cannot acknowledge %d: %s\n", static_cast<int>(sender),
		     std::strerror(EPERM));
}
