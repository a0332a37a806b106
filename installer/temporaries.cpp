// SPDX-License-Identifier: MIT
// The entries a run makes for a moment beside the destination: their
// names, the record of which exist, and the termination signals, which
// remove them before the run ends. A name and its record change together
// with those signals held back, so a signal never finds an entry that is
// not recorded, nor a record of an entry that is not there.
#include "installer.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

Pending pending_file;
Pending pending_private;

namespace {

sigset_t termination_signals;
// Holds nest: only the outermost one blocks and restores.
sigset_t mask_before_hold;
int hold_depth;

// While strip runs, a termination signal is kept here and passed on to
// strip; the run deals with it once strip has ended.
volatile sig_atomic_t deferring;
volatile sig_atomic_t deferred;
volatile pid_t signal_target;

// While the handler is being set: a signal that comes is only noted (one
// bit each), since it may be one that the run was started with ignored.
volatile sig_atomic_t setting_up;
volatile sig_atomic_t noted_while_setting_up;

// Removes what is pending, then ends the run by the same signal. Only
// async-signal-safe calls.
// GCOVR_EXCL_START Not counted: a run that gets here ends by the signal, now or later.
void on_termination(int signal_number) {
    if (setting_up != 0) {
        noted_while_setting_up = noted_while_setting_up | (1 << signal_number);
        return;
    }
    if (deferring != 0) {
        if (deferred == 0) {
            deferred = signal_number;
        }
        if (signal_target > 0) {
            kill(signal_target, signal_number);
            // A strip that stopped itself could not act on it, and the
            // run would wait for it for ever.
            kill(signal_target, SIGCONT);
        }
        return;
    }
    if (pending_file.dir >= 0) {
        unlinkat(pending_file.dir, pending_file.name, 0);
    }
    if (pending_private.dir >= 0) {
        unlinkat(pending_private.dir, pending_private.name, AT_REMOVEDIR);
    }
    // The run ends by this signal: another one that came meanwhile, held
    // back by the handler's mask, would be delivered first where its
    // number is lower. Ignoring it discards it.
    for (const int other : {SIGHUP, SIGINT, SIGTERM}) {
        if (other != signal_number) {
            std::signal(other, SIG_IGN);
        }
    }
    std::signal(signal_number, SIG_DFL);
    // Delivered once the handler returns and the mask is restored.
    std::raise(signal_number);
}
// GCOVR_EXCL_STOP

// The same pool through its device, for a kernel without getrandom or a
// filter that refuses it; without the device, the call's own answer stands.
ssize_t draw_from_device(unsigned char *bits, size_t size) {
    const int refused = errno;
    const int fd = open("/dev/urandom", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        errno = refused;
        return -1;
    }
    ssize_t got = 0;
    do {
        got = read(fd, bits, size);
    } while (got < 0 && errno == EINTR);
    const int error = errno;
    close(fd);
    errno = error;
    return got;
}

} // namespace

void record_pending(Pending &entry, int dir, const char *name) {
    entry.name = name;
    entry.dir = dir;
}

void forget_pending(Pending &entry) {
    entry.dir = -1;
}

void remove_pending_file() {
    hold_signals();
    if (pending_file.dir >= 0) {
        unlinkat(pending_file.dir, pending_file.name, 0);
        forget_pending(pending_file);
    }
    release_signals();
}

int temp_name(char (&name)[temp_name_size]) {
    // Drawn afresh for every name: a name seen gives away nothing about
    // the next, so another user who may write the directory cannot take
    // the names a run is going to use.
    unsigned char bits[10];
    ssize_t got = 0;
    do {
        got = getrandom(bits, sizeof bits, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == ENOSYS || errno == EPERM)) {
        got = draw_from_device(bits, sizeof bits);
    }
    if (got != static_cast<ssize_t>(sizeof bits)) {
        return got < 0 ? errno : EIO;
    }
    static constexpr char prefix[] = ".install-";
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::memcpy(name, prefix, sizeof prefix - 1);
    size_t at = sizeof prefix - 1;
    for (const unsigned char byte : bits) {
        name[at++] = digits[byte & 63U];
    }
    name[at] = '\0';
    return 0;
}

void hold_signals() {
    if (hold_depth++ == 0) {
        sigprocmask(SIG_BLOCK, &termination_signals, &mask_before_hold);
    }
}

void release_signals() {
    if (--hold_depth == 0) {
        sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
    }
}

const sigset_t *mask_outside_hold() {
    return &mask_before_hold;
}

void catch_termination_signals() {
    sigemptyset(&termination_signals);
    struct sigaction cleanup {};
    cleanup.sa_handler = on_termination;
    sigfillset(&cleanup.sa_mask);
    // One call sets each and tells what it was; a signal that the run was
    // started with ignored is put back and stays ignored, and one that came
    // meanwhile is acted on only if it was not.
    setting_up = 1;
    int ignored = 0;
    for (const int signal_number : {SIGHUP, SIGINT, SIGTERM}) {
        sigaddset(&termination_signals, signal_number);
        struct sigaction previous {};
        if (sigaction(signal_number, &cleanup, &previous) == 0 && previous.sa_handler != SIG_DFL) {
            sigaction(signal_number, &previous, nullptr);
            ignored |= 1 << signal_number;
        }
    }
    setting_up = 0;
    const int came = noted_while_setting_up & ~ignored;
    for (const int signal_number : {SIGHUP, SIGINT, SIGTERM}) {
        if ((came & (1 << signal_number)) != 0) {
            // GCOVR_EXCL_START Not counted: a signal that came while the
            // handlers were set ends the run here.
            // Nothing is pending yet: the handler ends the run at once.
            std::raise(signal_number);
        }
        // GCOVR_EXCL_STOP
    }
}

void begin_deferring() {
    deferring = 1;
}

void pass_signals_to(pid_t child) {
    signal_target = child;
}

int deferred_signal() {
    return deferred;
}

void finish_deferring() {
    hold_signals();
    deferring = 0;
    signal_target = 0;
    const int signal_number = deferred;
    deferred = 0;
    if (signal_number == 0) {
        release_signals();
        return;
    }
    // GCOVR_EXCL_START Not counted: with a signal deferred, the run ends by
    // it here.
    // Nothing is pending by now: the default action ends the run as the
    // signal would have, delivered before kill returns once unblocked.
    std::signal(signal_number, SIG_DFL);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    kill(getpid(), signal_number);
    _exit(128 + signal_number);
    // GCOVR_EXCL_STOP
}

sigset_t strip_defaults;

bool ignore_signal(int signal_number) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    return sigaction(signal_number, &ignore, &previous) == 0 && previous.sa_handler == SIG_DFL;
}

void begin_file_mode(bool pipe_signal_was_default) {
    sigemptyset(&strip_defaults);
    if (pipe_signal_was_default) {
        sigaddset(&strip_defaults, SIGPIPE);
    }
    // Beyond RLIMIT_FSIZE a write then fails with EFBIG, which is reported
    // like any write error, instead of the signal ending the whole run.
    if (ignore_signal(SIGXFSZ)) {
        sigaddset(&strip_defaults, SIGXFSZ);
    }
    // An interrupted run removes its temporaries first.
    catch_termination_signals();
}
