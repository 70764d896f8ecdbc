#pragma once

// The figures on standard output: a legend, then for each receiver in each
// placement a table of the senders' times, the pause each takes, and last
// their peak memory over the whole run.

#include "figures.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// What the columns of every table hold, printed once above them; the
// pauses are read from a message of `paced_length` bytes.
void print_legend(const std::string &reference, std::size_t paced_length);

// The rows of one receiver in one placement, under the heading.
void report(const std::string &heading, const std::vector<row> &rows);

// Nothing for a sender whose run failed.
void report_pauses(const std::string &where, const std::optional<gaps> &client,
		   const std::optional<gaps> &reference);

// The senders' peak memory on the shortest message over all the rows, set
// against a trivial C program's.
void report_memory(const std::vector<row> &rows, const summary &trivial);

} // namespace bench
