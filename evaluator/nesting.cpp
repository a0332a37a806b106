// SPDX-License-Identifier: MIT
// Guard against nesting of parentheses deeper than the stack can hold.
//
// Each "(" adds a few frames of recursion. Rather than a fixed depth, the
// guard compares the stack in use with what the process may have: the
// argument and environment strings at the top of the stack, and the random
// gap the kernel leaves below them, count against the same limit, so the
// room left depends on the command line and on the run. An address-space
// limit (RLIMIT_AS) bounds the stack as well: it can grow only into the
// address space that the libraries and the arguments leave free.
//
// Under a limit of a few pages the dynamic loader (and a sanitizer's
// runtime) may use up the stack while it maps the C library, before main
// and this guard ever run: the strings, the random gap and the loader's
// frames together decide it, so it strikes one run and spares the next,
// with or without parentheses alike. Nothing the program does can prevent
// that, so the guard holds nothing back for it.
#include "evaluator.h"

#include <cstdint>
#include <cstring>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const char *stack_origin;
uintptr_t stack_room;
bool room_known;

// What the deepest group still needs below the point where it is checked:
// one more level of frames, then the deepest leaf: a file test's system
// call, the first ordering of strings, which loads the collation, or a
// diagnostic. Each may be the first call of a C
// library function, whose lazy binding saves the vector registers on the
// stack. Measured at 3.5 KiB with AVX-512, and at 6 KiB with the
// sanitizers' frames and interceptors; held back about twice that and
// fivefold. (Binding every function at start-up instead would cost each
// run more than its whole evaluation.)
#if defined(__SANITIZE_ADDRESS__)
constexpr uintptr_t leaf_need = uintptr_t{32} * 1024;
#else
constexpr uintptr_t leaf_need = uintptr_t{8} * 1024;
#endif
// Under a larger limit an eighth of it, up to this much, is held back as
// well, for code the program does not control (a preloaded library, another
// build of the C library).
constexpr uintptr_t largest_slack = uintptr_t{256} * 1024;
// An unlimited or huge limit is no promise the stack can really grow.
constexpr uintptr_t largest_room = uintptr_t{8} * 1024 * 1024;

uintptr_t round_up(uintptr_t value, uintptr_t unit) {
    return (value + unit - 1) / unit * unit;
}

uintptr_t string_end(const char *s) {
    return reinterpret_cast<uintptr_t>(s) + std::strlen(s) + 1;
}

// The end of the stack mapping. The kernel puts the executable's name
// highest, one pointer below that page-aligned end; argument and
// environment strings follow below it.
uintptr_t stack_top(uintptr_t page) {
    // getauxval hands the address over as an integer.
    if (const char *name = reinterpret_cast<const char *>( // NOLINT(performance-no-int-to-ptr)
            getauxval(AT_EXECFN))) {
        return round_up(string_end(name) + sizeof(void *), page);
    }
    // Without the name: above the highest string the process can see,
    // with room for a name of the longest path.
    // GCOVR_EXCL_START Defensive: Linux always puts the name in the
    // auxiliary vector.
    uintptr_t highest = reinterpret_cast<uintptr_t>(stack_origin);
    char **const lists[] = {arg_list, environ};
    for (char **list : lists) {
        for (char **s = list; s != nullptr && *s != nullptr; ++s) {
            const uintptr_t end = string_end(*s);
            highest = end > highest ? end : highest;
        }
    }
    return round_up(highest + 4096 + sizeof(void *), page);
    // GCOVR_EXCL_STOP
}

// Whether the address-space limit admits `size` more bytes of mappings,
// tried with a mapping that reserves nothing and is removed at once.
bool address_space_admits(uintptr_t size) {
    void *probe =
        mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) {
        return false;
    }
    munmap(probe, size);
    return true;
}

// How much of `wanted` the stack may still grow by under the
// address-space limit, in whole pages. Without a limit that is all of
// it; otherwise the largest mapping the limit admits, found by bisection
// (a dozen system calls, made once, on the first "(").
uintptr_t address_space_left(uintptr_t wanted, uintptr_t page) {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        address_space_admits(wanted)) {
        return wanted;
    }
    uintptr_t fits = 0; // pages
    uintptr_t fails = wanted / page;
    while (fails - fits > 1) {
        const uintptr_t mid = fits + (fails - fits) / 2;
        // The answer lies between the most pages known to fit and the
        // fewest known not to.
        if (address_space_admits(mid * page)) {
            fits = mid;
        } else {
            fails = mid;
        }
    }
    return fits * page;
}

uintptr_t measure_room() {
    uintptr_t page = getauxval(AT_PAGESZ);
    if (page == 0) {
        page = 4096; // GCOVR_EXCL_LINE Defensive: Linux always gives the page size
    }
    rlimit limit{};
    uintptr_t size = largest_room;
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < size) {
        size = limit.rlim_cur;
    }
    // The stack grows a whole page at a time, and only while the mapping
    // stays within the limit.
    size = size / page * page;
    const uintptr_t used = stack_top(page) - reinterpret_cast<uintptr_t>(stack_origin);
    uintptr_t keep = size / 8 < largest_slack ? size / 8 : largest_slack;
    keep = keep > leaf_need ? keep : leaf_need;
    const uintptr_t by_stack_limit = size > used + keep ? size - used - keep : 0;
    // The stack below this point may not be mapped yet, so all of its
    // growth is counted against the address space left; the same amount
    // is held back for the leaf and for code the program does not control.
    const uintptr_t grow = address_space_left(by_stack_limit + keep, page);
    const uintptr_t by_address_space = grow > keep ? grow - keep : 0;
    return by_stack_limit < by_address_space ? by_stack_limit : by_address_space;
}

} // namespace

void note_stack_origin(const void *frame) {
    stack_origin = static_cast<const char *>(frame);
}

void check_nesting(const void *frame) {
    if (!room_known) {
        stack_room = measure_room();
        room_known = true;
    }
    const uintptr_t depth =
        reinterpret_cast<uintptr_t>(stack_origin) - reinterpret_cast<uintptr_t>(frame);
    if (depth > stack_room) {
        fail("expression too deeply nested");
    }
}
