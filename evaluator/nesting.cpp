// Guard against nesting of parentheses deeper than the stack can hold.
//
// Each "(" adds a few frames of recursion. Rather than a fixed depth, the
// guard compares the stack in use with what the process may have: the
// argument and environment strings at the top of the stack count against
// the same limit, so the room left depends on the command line itself.
#include "evaluator.h"

#include <cstdint>
#include <cstring>
#include <sys/auxv.h>
#include <sys/resource.h>

namespace {

const char *stack_origin;
uintptr_t stack_room;
bool room_known;

// Stays clear of what a diagnostic and the C library's calls still need.
// Under a small limit only a quarter of it is held back, or no level of
// parentheses at all would fit.
constexpr uintptr_t reserve = uintptr_t{256} * 1024;
// An unlimited or huge limit is no promise the stack can really grow.
constexpr uintptr_t largest_room = uintptr_t{8} * 1024 * 1024;

uintptr_t measure_room() {
    rlimit limit{};
    uintptr_t size = largest_room;
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < size) {
        size = limit.rlim_cur;
    }
    // The executable's name is the highest string the kernel placed on
    // the stack; the stack's top lies at most a page above it.
    uintptr_t top = reinterpret_cast<uintptr_t>(stack_origin);
    // getauxval hands the address over as an integer.
    if (const char *name = reinterpret_cast<const char *>( // NOLINT(performance-no-int-to-ptr)
            getauxval(AT_EXECFN))) {
        top = reinterpret_cast<uintptr_t>(name) + std::strlen(name) + 4096;
    }
    const uintptr_t used = top - reinterpret_cast<uintptr_t>(stack_origin);
    const uintptr_t keep = size / 4 < reserve ? size / 4 : reserve;
    return size > used + keep ? size - used - keep : 0;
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
