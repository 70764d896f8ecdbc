#pragma once

// pidfd_open, pidfd_send_signal and pidfd_getfd: glibc's own where it has
// them (2.36 and later, checked when the build is configured), else the
// system calls themselves, as in glibc 2.31-2.35 and musl, which know the
// calls but declare no functions for them.

#if DADOD_PIDFD_WRAPPERS

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#else

#include <csignal>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

// The kernel numbers these calls alike on every architecture but alpha;
// headers older than the calls lack their names.
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_getfd
#define SYS_pidfd_getfd 438
#endif

inline int pidfd_open(pid_t pid, unsigned int flags)
{
	return static_cast<int>(syscall(SYS_pidfd_open, pid, flags));
}

inline int pidfd_send_signal(int pidfd, int sig, siginfo_t *info, unsigned int flags)
{
	return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, info, flags));
}

inline int pidfd_getfd(int pidfd, int targetfd, unsigned int flags)
{
	return static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, targetfd, flags));
}

#endif
