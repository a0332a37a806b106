// SPDX-License-Identifier: MIT
// The diagnostics that name a file, an owner, a mode or a backup, one
// builder each, through the one formatter.
#include "installer.h"

#include <cstdlib>
#include <cstring>

void report_unknown(const char *kind, const char *name) {
    report("unknown %s %s.", kind, name);
}

void invalid_mode(const char *text) {
    report("invalid mode: %s", text);
    // Formatting the line returns normally, so the exit is what keeps the promise of [[noreturn]]
    // in the header; falling off the end here would be undefined behaviour.
    std::exit(1);
}

void report_not_regular(const char *path) {
    report("%s isn't a regular file.", path);
}

// open_source picks this line when the opened file differs in device, inode or type from the one
// examined, yet is itself of an acceptable kind; otherwise it reports a non-regular file.
void report_replaced(const char *path) {
    report("%s was replaced by another file.", path);
}

void report_same_file(const char *source, const char *destination) {
    report("%s and %s are the same file.", source, destination);
}

void report_strip_failed(const char *program, int error) {
    report("%s: %s", program, std::strerror(error));
}

void report_refused_link(const char *operand, size_t prefix_len) {
    // The precision cuts the second showing of the operand to its walked part: with "a/b/c" and a
    // prefix_len of 3 it prints "a/b".
    report("%s: refusing to follow %.*s: it leads through another user's symbolic link to "
           "what that user does not own",
           operand, static_cast<int>(prefix_len), operand);
}

void report_not_directory(std::string_view prefix) {
    // A string_view need not end in NUL, so its size has to bound the read.
    report("%.*s is not a directory", static_cast<int>(prefix.size()), prefix.data());
}

void report_dropped_bits(const char *path, mode_t bits) {
    // Compared whole, not masked: 06000 equals neither constant, so it gets no name and is printed
    // as 6000.
    const char *name = bits == S_ISUID   ? "set-user-ID bit"
                       : bits == S_ISGID ? "set-group-ID bit"
                                         : nullptr;
    if (name != nullptr) {
        report("%s: the %s did not take", path, name);
    } else {
        // GCOVR_EXCL_START Needs a fault: both set-ID bits dropped at once,
        // which no system does to a file its owner modes.
        report("%s: the mode bits %04o did not take", path, static_cast<unsigned>(bits));
        // GCOVR_EXCL_STOP
    }
}

void invalid_backup_method(const char *word, const char *variable) {
    if (variable != nullptr) {
        report("invalid backup method in %s: %s", variable, word);
    } else {
        report("invalid backup method: %s", word);
    }
    std::exit(1);
}

void invalid_backup_suffix(const char *suffix, const char *variable) {
    // Tested before the variable, so an empty suffix gets the same line whichever source it came
    // from.
    if (*suffix == '\0') {
        report("empty backup suffix");
    } else if (variable != nullptr) {
        report("invalid backup suffix in %s: %s", variable, suffix);
    } else {
        report("invalid backup suffix: %s", suffix);
    }
    std::exit(1);
}

void report_backup_failed(const char *path, int error) {
    report_step("backup", path, error);
}

void report_foreign_backup(const char *path) {
    // No system call failed here, so there is no errno for report_step to put into words.
    report("backup: %s: another user's entry, left as it is", path);
}
