/*
 * Declares plain counterparts of the C library's atoi, isdigit and strlen.
 */
#pragma once

#include <cstddef>

int zo_atoi(const char *s);
int zo_isdigit(int c);
std::size_t zo_strlen(const char *s);
