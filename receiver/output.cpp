#include "output.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// What goes out for one message: the end of a line left open, the sender's
// process ID, the text, the zero byte that ends it.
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

// A standard output left non-blocking (by a supervisor, or a runtime that
// shares it) is waited for as a blocking one would be; SIGINT and SIGTERM
// still end the receiver from their handler meanwhile.
bool wait_for_room()
{
	pollfd out{STDOUT_FILENO, POLLOUT, 0};
	while (poll(&out, 1, -1) < 0)
		if (errno != EINTR)
			return false;
	return true;
}

// Where a message's bytes went in a file opened O_APPEND, which others may
// append to as well.  Each write moves the offset to the file's end and
// leaves it just past what it wrote; so the bytes are provably the
// message's own, in one run from where it began, while each write began
// where the one before ended.  An offset shared with another writer (one
// open file description) breaks that chain too, never fakes it.
struct run {
	off_t start = -1; // the file's end when the message began
	off_t end = -1;   // just past the last byte written
	bool whole = false;
};

run run_from(off_t start)
{
	return run{start, start, start >= 0};
}

void note(run &r, ssize_t n)
{
	const off_t end = lseek(STDOUT_FILENO, 0, SEEK_CUR);
	r.whole = r.whole && end >= 0 && end - n == r.end;
	r.end = end;
}

// How many bytes went out; if not all, errno says why (0: the output took
// nothing, and gave no reason).  Where the output appends, `r` follows
// where they went.
std::size_t write_pieces(pieces p, run *r = nullptr)
{
	std::size_t written = 0;
	int first = 0;
	while (first < p.count) {
		const ssize_t n =
			writev(STDOUT_FILENO, &p.at[static_cast<std::size_t>(first)], p.count - first);
		if (n < 0 && (errno == EINTR || (errno == EAGAIN && wait_for_room())))
			continue;
		if (n <= 0) {
			if (n == 0)
				errno = 0;
			return written;
		}
		if (r != nullptr)
			note(*r, n);
		written += static_cast<std::size_t>(n);
		skip(p, first, static_cast<std::size_t>(n));
	}
	return written;
}

char line_end(const output &out)
{
	return out.wanted.zero_ends ? '\0' : '\n';
}

// Where the next byte written will land (appended, if nobody else writes
// first); -1 where nothing can be taken back.
off_t next_offset(const output &out)
{
	if (!out.regular)
		return -1;
	struct stat st {};
	if (out.appends)
		return fstat(STDOUT_FILENO, &st) == 0 ? st.st_size : -1;
	return lseek(STDOUT_FILENO, 0, SEEK_CUR);
}

// Where the file can be cut back to, as it was before the message; -1
// where that could take another writer's bytes with it.  Its size is read
// just before the cut: an append that lands between the two is still lost,
// a window no call closes, for no truncation is conditional.
off_t cut_point(const output &out, const run &r)
{
	if (!out.appends)
		return r.start;
	struct stat st {};
	return r.whole && fstat(STDOUT_FILENO, &st) == 0 && st.st_size == r.end ? r.start : -1;
}

// Truncating alone would leave the offset past the end, and the next
// message after a hole.
bool cut_back(off_t start)
{
	return start >= 0 && ftruncate(STDOUT_FILENO, start) == 0 &&
	       lseek(STDOUT_FILENO, start, SEEK_SET) == start;
}

// A pipe or a terminal cannot take back what it took: the beginning of a
// refused message is at least put on a line of its own, now if the output
// takes it, or else first thing before the next message.
void end_line(output &out)
{
	const char end = line_end(out);
	pieces p;
	add(p, &end, 1);
	out.line_open = write_pieces(p) != 1;
}

// A plain pwrite appends regardless on a file opened O_APPEND.  Kernels
// before 6.9 refuse RWF_NOAPPEND (EOPNOTSUPP), and C libraries without
// pwritev2 cannot ask: the caller then ends the line as on a pipe.
bool overwrite([[maybe_unused]] off_t at, [[maybe_unused]] char byte)
{
#if DADOD_HAVE_PWRITEV2
#ifndef RWF_NOAPPEND
	constexpr int RWF_NOAPPEND = 0x00000020;
#endif
	iovec part{&byte, 1};
	return pwritev2(STDOUT_FILENO, &part, 1, at, RWF_NOAPPEND) == 1;
#else
	return false;
#endif
}

// Another writer's bytes follow the message's own in the file: a line end
// appended would land after theirs, or nowhere once a size limit is
// reached, so the message's last byte gives way to it in place.  Only where
// each of its bytes is provably where it was written.
bool end_in_place(const output &out, const run &r)
{
	return out.appends && r.whole && r.end > 0 && overwrite(r.end - 1, line_end(out));
}

// The beginning of a refused message that stays, `kept` bytes of it, ended;
// how many bytes of it are left before the line end.
std::size_t end_kept(output &out, const run &r, std::size_t kept)
{
	if (end_in_place(out, r)) {
		out.line_open = false;
		return kept - 1;
	}
	out.line_open = true;
	end_line(out);
	return kept;
}

const char *reason(int error)
{
	return error != 0 ? std::strerror(error) : "nothing written";
}

// Takes back a message that could not be written whole, after `written`
// of its own bytes went out, and says so.  Cut back, the output is as it
// was before, a line end still owed or not.
void withdraw(output &out, pid_t sender, const run &r, std::size_t written, bool was_open)
{
	const int error = errno;
	if (written > 0 && cut_back(cut_point(out, r))) {
		out.line_open = was_open;
		written = 0;
	}
	if (written == 0) {
		std::fprintf(stderr, "receiver: message from %d not shown: %s\n", static_cast<int>(sender),
			     reason(error));
		return;
	}
	written = end_kept(out, r, written);
	std::fprintf(stderr, "receiver: message from %d not shown: %s; cut after %zu bytes\n",
		     static_cast<int>(sender), reason(error), written);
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
	// is refused.
	std::signal(SIGXFSZ, SIG_IGN);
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

bool show_message(const char *text, std::size_t length, pid_t sender, output &out)
{
	const char end = line_end(out);
	const bool zero_ends = out.wanted.zero_ends;
	if (zero_ends && length > 0 && text[length - 1] == '\n')
		length--;
	std::array<char, 24> pid{};
	const int pid_length =
		out.wanted.sender_pid ? std::snprintf(pid.data(), pid.size(), "%d ", static_cast<int>(sender))
				      : 0;
	pieces p;
	add(p, &end, out.line_open ? 1 : 0);
	const std::size_t lead = p.total;
	add(p, pid.data(), static_cast<std::size_t>(pid_length));
	add(p, text, length);
	add(p, &end, zero_ends ? 1 : 0);
	run r = run_from(next_offset(out));
	const std::size_t written = write_pieces(p, out.appends ? &r : nullptr);
	if (written == p.total) {
		out.line_open = false;
		out.shown++;
		return true;
	}
	const bool was_open = out.line_open;
	if (written >= lead)
		out.line_open = false;
	withdraw(out, sender, r, written > lead ? written - lead : 0, was_open);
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
