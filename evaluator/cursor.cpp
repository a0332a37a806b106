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

bool write_whole(int fd, iovec *parts, int count) {
    while (count > 0) {
        ssize_t written = writev(fd, parts, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue; // GCOVR_EXCL_LINE Defensive: no signal handler is installed
            }
            return false;
        }
        // A short write resumes where it stopped.
        auto done = static_cast<size_t>(written);
        while (count > 0 && done >= parts->iov_len) {
            done -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char *>(parts->iov_base) + done;
            parts->iov_len -= done;
        }
    }
    return true;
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
    // Nothing more can be said when standard error fails too.
    write_whole(STDERR_FILENO, parts, 5);
    // Nothing is ever left in stdio's buffers, so there is nothing for
    // exit() to flush.
    _exit(2);
}

void ignore_broken_pipe() {
    std::signal(SIGPIPE, SIG_IGN);
}
