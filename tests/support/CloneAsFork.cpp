// SPDX-License-Identifier: GPL-3.0-or-later
// Linked into the tests only under ThreadSanitizer. QProcess starts its children with
// clone(CLONE_VM | CLONE_VFORK): the child runs on the parent's memory, the sanitizer's state of
// the parent's thread included, and leaves it as the child last touched it before its exec. The
// parent's thread then synchronises with nobody as far as the sanitizer can tell, and every
// access of another thread to what it wrote is reported as a race. Such a clone becomes a plain
// fork-like one here: the child gets a copy of the memory, the parent goes on at once.
#include <dlfcn.h>
#include <sched.h>

#include <cstdarg>
#include <sys/types.h>

extern "C" int clone(int (*function)(void*), void* stack, int flags, void* argument, ...) {
    va_list rest;
    va_start(rest, argument);
    auto* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    auto* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    if ((flags & CLONE_VFORK) && !(flags & CLONE_THREAD)) flags &= ~(CLONE_VM | CLONE_VFORK);
    return next(function, stack, flags, argument, parentTid, tls, childTid);
}
