/*
 * Turns the benchmark's trials into text on standard output. Each row is reduced to medians over
 * its trials and becomes a line of text cells; the lines gather under a header, and the column
 * widths are taken from the finished cells before any of them is padded. The summaries need at
 * least one sample, so the rows passed in, and their trials, must not be empty. Nothing is kept
 * between calls, so the caller's order of calls is the order of the output.
 */
#include "tables.hpp"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

namespace bench {

namespace {

std::string number(double x, int decimals = 2)
{
	char text[32];
	std::snprintf(text, sizeof text, "%.*f", decimals, x);
	return text;
}

std::string spread(const summary &s)
{
	return "[" + number(s.low) + "-" + number(s.high) + "]";
}

double client_kib(const trial &t)
{
	return t.client.peak_kib;
}

double reference_kib(const trial &t)
{
	return t.reference.peak_kib;
}

// One line of a table: every cell right-aligned in a column as wide as its
// widest cell; a cell past the last column is a note, printed as it is.
using line = std::vector<std::string>;

void print_lines(const std::vector<line> &lines, const std::vector<std::size_t> &widths)
{
	for (const line &l : lines) {
		std::string text;
		// The subtraction is unsigned, so a width must be no smaller than any cell in its column,
		// which report ensures by measuring the same lines first. A cell of 5 characters in a
		// column of 8 gets three blanks, besides the two that part it from its neighbour.
		for (std::size_t i = 0; i < l.size(); i++)
			text += (i == 0 ? "" : "  ") +
				(i < widths.size() ? std::string(widths[i] - l[i].size(), ' ') : "") + l[i];
		std::printf("%s\n", text.c_str());
	}
}

// A short message is timed per run, where start-up dominates; a longer one
// per byte of the frame (the message, its newline and its zero byte).
bool per_run(const row &r)
{
	return r.length <= 2;
}

line line_of(const row &r)
{
	// A message of 1000 bytes is divided by 1002, so a run of 60120 us shows as 60.00 per byte.
	const double per = per_run(r) ? 1.0 : static_cast<double>(r.length + 2);
	const summary c = over(
		r.trials, [](const trial &t) { return t.client.wall_us; }, per);
	const summary ref = over(
		r.trials, [](const trial &t) { return t.reference.wall_us; }, per);
	const summary np = over(
		r.trials, [](const trial &t) { return t.no_pause.wall_us; }, per);
	const summary c_cpu = over(
		r.trials, [](const trial &t) { return t.client.cpu_us; }, per);
	const summary ref_cpu = over(
		r.trials, [](const trial &t) { return t.reference.cpu_us; }, per);
	// The cells must keep the order of the header in report. Each ratio divides two medians rather
	// than taking the median of ratios trial by trial: 110 against 100 gives 1.100, and the
	// divisor `per` cancels out.
	line l{std::to_string(r.length),
	       number(c.median),
	       spread(c),
	       number(ref.median),
	       spread(ref),
	       number(c.median / ref.median, 3),
	       number(np.median),
	       number(c_cpu.median),
	       number(ref_cpu.median),
	       number(c_cpu.median / ref_cpu.median, 3)};
	// This is an eleventh cell, past the ten columns of the header, so it is neither padded nor
	// counted in the widths. The medians above include the failed runs too, which is why the line
	// carries the note.
	if (r.failures > 0)
		l.push_back("(some runs failed!)");
	return l;
}

std::string pause_of(const std::optional<gaps> &g)
{
	if (!g)
		return "(failed!)";
	// Medians of 65 us before a byte and 12 us within one print as "53.00 (65.00 - 12.00)".
	return number(g->before_byte - g->within_byte) + " (" + number(g->before_byte) + " - " +
	       number(g->within_byte) + ")";
}

} // namespace

void print_legend(const std::string &reference, std::size_t paced_length)
{
	std::printf(
		"\nclient: the client above\n"
		"reference: %s\n"
		"  the same protocol sent as tightly as the platform allows: acknowledgement blocked,\n"
		"  send, synchronous wait, the 50 us pause slept on a 1 ns timer slack\n"
		"no pause: that reference sender with its 50 us pause before each byte left out, median\n"
		"client, reference: wall time from fork to exit, median [min-max] over all runs\n"
		"ratio: client median / reference median\n"
		"cpu client, cpu reference: the sender's own user + system time, median; cpu ratio: the "
		"two's ratio\n"
		"pause: how much longer a minimal receiver waited for a sender's signal before a byte than\n"
		"  within one, over a %zu-byte message: the median gap before the first signal of a byte\n"
		"  less the median gap between the signals of a byte, both in parentheses\n",
		reference.c_str(), paced_length);
}

// Per-run and per-byte rows each get a table of their own, with its unit in
// the heading, both with the same column widths.
void report(const std::string &heading, const std::vector<row> &rows)
{
	const line header{"bytes", "client",   "[min-max]",  "reference",     "[min-max]",
			  "ratio", "no pause", "cpu client", "cpu reference", "cpu ratio"};
	// Both tables start with the header alone, so a size above 1 further down means that there is
	// a row to print.
	std::vector<line> whole{header};
	std::vector<line> per_byte{header};
	for (const row &r : rows) {
		if (per_run(r))
			whole.push_back(line_of(r));
		else
			per_byte.push_back(line_of(r));
	}
	// Sized by the header, not by the longest line, which leaves the failure note out. The loop
	// below indexes every line up to this size, so each line needs at least as many cells as the
	// header.
	std::vector<std::size_t> widths(header.size(), 0);
	for (const std::vector<line> *table : {&whole, &per_byte})
		for (const line &l : *table)
			for (std::size_t i = 0; i < widths.size(); i++)
				widths[i] = std::max(widths[i], l[i].size());

	std::printf("\n%s\n", heading.c_str());
	if (whole.size() > 1) {
		std::printf("per run, in us:\n");
		print_lines(whole, widths);
	}
	if (per_byte.size() > 1) {
		std::printf("per byte of the frame (the message, its newline and its zero byte), in us:\n");
		print_lines(per_byte, widths);
	}
	// The message itself sits in the argument pages, so a long one adds its length.
	std::printf("peak resident memory: client %.0f KiB, reference %.0f KiB for %zu bytes",
		    over(rows.front().trials, client_kib).median,
		    over(rows.front().trials, reference_kib).median, rows.front().length);
	// With a single row, front and back are the same one, and its figure is already printed.
	if (rows.size() > 1)
		std::printf("; client %.0f KiB for %zu bytes", over(rows.back().trials, client_kib).median,
			    rows.back().length);
	std::printf("\n");
}

void report_pauses(const std::string &where, const std::optional<gaps> &client,
		   const std::optional<gaps> &reference)
{
	std::printf("\npause before a byte, as a minimal receiver saw it; %s, in us:\n"
		    "client %s, reference %s\n",
		    where.c_str(), pause_of(client).c_str(), pause_of(reference).c_str());
}

void report_memory(const std::vector<row> &rows, const summary &trivial)
{
	// The lengths come in whatever order the caller gave, so the shortest has to be searched for.
	std::size_t shortest = rows.front().length;
	for (const row &r : rows)
		shortest = std::min(shortest, r.length);
	// The same length recurs, once for each receiver and placement; pooling the trials makes the
	// median and extremes span all those runs instead of summarizing summaries.
	std::vector<trial> trials;
	for (const row &r : rows)
		if (r.length == shortest)
			trials.insert(trials.end(), r.trials.begin(), r.trials.end());
	const summary c = over(trials, client_kib);
	const summary ref = over(trials, reference_kib);
	std::printf("peak resident memory for %zu bytes, all runs, median [min-max]: client %.0f KiB "
		    "[%.0f-%.0f], "
		    "reference %.0f KiB [%.0f-%.0f];\n"
		    "the client's median is %.0f KiB above the trivial C program's\n",
		    shortest, c.median, c.low, c.high, ref.median, ref.low, ref.high,
		    c.median - trivial.median);
}

} // namespace bench
