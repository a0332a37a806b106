// SPDX-License-Identifier: MIT
// The -m argument: an octal number or a list of symbolic clauses, worked
// out from a mode of 0 with no creation mask, as install sets exactly what
// is asked for.
#include "installer.h"

#include <span>
#include <sys/stat.h>

namespace {

constexpr mode_t all_bits = 07777;
constexpr mode_t execute_bits = S_IXUSR | S_IXGRP | S_IXOTH;

struct Letter {
    char letter;
    mode_t bits;
};

// Each class owns its permissions and the special bit that goes with it,
// so that "u+s" and "o+t" pick out the right one and "=" clears it.
constexpr Letter classes[] = {
    {'u', S_ISUID | S_IRWXU},
    {'g', S_ISGID | S_IRWXG},
    {'o', S_ISVTX | S_IRWXO},
    {'a', all_bits},
};

// Every class's share; the clause's classes then keep their own.
constexpr Letter permissions[] = {
    {'r', S_IRUSR | S_IRGRP | S_IROTH},
    {'w', S_IWUSR | S_IWGRP | S_IWOTH},
    {'x', execute_bits},
    {'s', S_ISUID | S_ISGID},
    {'t', S_ISVTX},
};

// The classes that can be copied, by their permission bits.
constexpr Letter copies[] = {{'u', S_IRWXU}, {'g', S_IRWXG}, {'o', S_IRWXO}};

const Letter *find(std::span<const Letter> table, char letter) {
    for (const Letter &entry : table) {
        if (entry.letter == letter) {
            return &entry;
        }
    }
    return nullptr;
}

bool is_operator(char c) {
    return c == '+' || c == '-' || c == '=';
}

bool parse_octal(const char *text, mode_t *mode) {
    mode_t value = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '7') {
            return false;
        }
        value = value * 8 + static_cast<mode_t>(*p - '0');
        if (value > all_bits) {
            return false;
        }
    }
    *mode = value;
    return true;
}

// Applies one operator's perms or copy to `mode`; `p` is moved past them.
// X and a copy look at the mode as it stands before this operator.
mode_t apply_action(char op, mode_t who, mode_t mode, bool directory, const char **p) {
    mode_t value = 0;
    if (const Letter *copy = find(copies, **p)) {
        // Down to the others' place (the class's execute bit is its
        // lowest), then the same three bits for every class.
        const mode_t three = (mode & copy->bits) / (copy->bits & execute_bits);
        value = three * 0111;
        ++*p;
    } else {
        for (;; ++*p) {
            if (**p == 'X') {
                if (directory || (mode & execute_bits) != 0) {
                    value |= execute_bits;
                }
            } else if (const Letter *perm = find(permissions, **p)) {
                value |= perm->bits;
            } else {
                break;
            }
        }
    }
    value &= who;
    switch (op) {
    case '+':
        return mode | value;
    case '-':
        return mode & ~value;
    default: // '='
        return (mode & ~who) | value;
    }
}

bool parse_symbolic(const char *text, bool directory, mode_t *result) {
    mode_t mode = 0;
    const char *p = text;
    for (;;) {
        mode_t who = 0;
        while (const Letter *named = find(classes, *p)) {
            who |= named->bits;
            ++p;
        }
        if (who == 0) {
            who = all_bits; // no umask: an omitted "who" is everyone
        }
        if (!is_operator(*p)) {
            return false; // a clause needs at least one operator
        }
        while (is_operator(*p)) {
            const char op = *p++;
            mode = apply_action(op, who, mode, directory, &p);
        }
        if (*p == '\0') {
            break;
        }
        if (*p != ',') {
            return false;
        }
        ++p;
    }
    *result = mode;
    return true;
}

bool parse_for(const char *text, bool directory, mode_t *mode) {
    if (*text >= '0' && *text <= '9') {
        return parse_octal(text, mode);
    }
    return parse_symbolic(text, directory, mode);
}

} // namespace

ModeRequest parse_mode(const char *text) {
    ModeRequest request{};
    if (!parse_for(text, false, &request.file) || !parse_for(text, true, &request.directory)) {
        invalid_mode(text);
    }
    return request;
}
