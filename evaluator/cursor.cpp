// SPDX-License-Identifier: MIT
// The argument cursor and the fatal syntax diagnostic.
#include "evaluator.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/uio.h>
#include <unistd.h>

char **arg_list;
int arg_limit;
int arg_pos;

const char *next_arg(Fetch mode) {
    if (arg_pos < arg_limit) {
        return arg_list[arg_pos++];
    }
    if (mode == Fetch::required) {
        fail("argument expected");
    }
    ++arg_pos;
    return nullptr;
}

void put_back() {
    --arg_pos;
}

void fail(const char *message, const char *word) {
    // The nesting guard calls this with the stack nearly used up, so the
    // line goes out in one writev(2) instead of through stdio: stderr is
    // unbuffered, and formatting into it takes kilobytes of stack. The
    // diagnostic always names "test", whatever argv[0] was.
    //
    // A reader that has gone away must not turn the syntax error into a
    // death by SIGPIPE: the write then fails with EPIPE and the status
    // stays 2. Only the paths that write pay for this.
    ignore_broken_pipe();
    static char prefix[] = "test: ";
    static char separator[] = ": ";
    static char newline[] = "\n";
    iovec parts[5] = {
        {prefix, sizeof prefix - 1},
        {const_cast<char *>(message), std::strlen(message)},
        {separator, word != nullptr ? sizeof separator - 1 : 0},
        {const_cast<char *>(word != nullptr ? word : ""), word != nullptr ? std::strlen(word) : 0},
        {newline, 1},
    };
    iovec *part = parts;
    int left = 5;
    while (left > 0) {
        ssize_t written = writev(STDERR_FILENO, part, left);
        if (written < 0) {
            // GCOVR_EXCL_START Defensive: no signal handler is installed, so
            // nothing interrupts the write.
            if (errno == EINTR) {
                continue;
            }
            // GCOVR_EXCL_STOP
            break;
        }
        // A short write resumes where it stopped.
        auto done = static_cast<size_t>(written);
        while (left > 0 && done >= part->iov_len) {
            done -= part->iov_len;
            ++part;
            --left;
        }
        if (left > 0) {
            part->iov_base = static_cast<char *>(part->iov_base) + done;
            part->iov_len -= done;
        }
    }
    // Standard output never holds unwritten bytes when a syntax error is
    // found, so there is nothing for exit() to flush.
    _exit(2);
}

void ignore_broken_pipe() {
    std::signal(SIGPIPE, SIG_IGN);
}
