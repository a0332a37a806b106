/* SPDX-License-Identifier: MIT */
/* Linked into the programs of a coverage build only, which reach _exit
 * through this wrapper (the link option --wrap=_exit): a process that
 * leaves by _exit skips the exit-time write of the coverage counters, so
 * they are written here first. Any number of such exits may follow one
 * another (a child after fork, say); each writes what it has counted. */

/* From gcc's coverage runtime, which --coverage links in. */
void __gcov_dump(void);
__attribute__((noreturn)) void __real__exit(int status);
__attribute__((noreturn)) void __wrap__exit(int status);

void __wrap__exit(int status) {
    __gcov_dump();
    __real__exit(status);
}
