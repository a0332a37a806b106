// SPDX-License-Identifier: MIT
// Runs a command and prints its peak resident set size in KiB, as the
// kernel accounts it for the child (ru_maxrss). Fails when the command does.
//
// Address randomisation is turned off for the child: with it, which pages
// of the libraries get mapped varies, and the figure moves by a tenth from
// run to run; without it the figure repeats exactly.
#include <stdio.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: peak_rss command [argument...]\n");
        return 2;
    }
    const pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 1;
    }
    if (child == 0) {
        if (personality(ADDR_NO_RANDOMIZE) == -1) {
            perror("personality");
            _exit(127);
        }
        execvp(argv[1], argv + 1);
        perror(argv[1]);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) {
        perror("wait4");
        return 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "peak_rss: %s did not succeed (status %d)\n", argv[1], status);
        return 1;
    }
    printf("%ld\n", usage.ru_maxrss);
    return 0;
}
