// Puts the calling thread under a seccomp filter for a real-time proof: read, write and exit stay
// allowed, and so does reading the clock, which the C library serves without a system call where
// the kernel offers its clock to user space (the vDSO); any other system call ends the whole
// process at once, so a proof that fails cannot leave its caller waiting on a thread that was
// killed (seccomp's strict mode ends only the thread).
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#include <cstdint>

namespace zemb::realtime_counters {

// True when the filter is in place for this thread.
inline bool enterRealTimeSeccompFilter() {
#define ZEMB_ALLOW(nr) BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (nr), 0, 1), BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        ZEMB_ALLOW(SYS_read),
        ZEMB_ALLOW(SYS_write),
        ZEMB_ALLOW(SYS_exit),
        ZEMB_ALLOW(SYS_exit_group),
        ZEMB_ALLOW(SYS_rt_sigreturn),
        ZEMB_ALLOW(SYS_clock_gettime),
#if defined(__SANITIZE_ADDRESS__)
        // The undefined-behaviour checker's dynamic type check, on the first sight of a type,
        // probes the object's memory by writing it into a pipe: the sanitizer's own calls.
        ZEMB_ALLOW(SYS_pipe),
        ZEMB_ALLOW(SYS_pipe2),
        ZEMB_ALLOW(SYS_close),
#endif
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
#undef ZEMB_ALLOW
    const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace zemb::realtime_counters
