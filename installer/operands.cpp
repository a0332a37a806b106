// SPDX-License-Identifier: MIT
// File mode: one file to a new name, or files into a directory.
#include "installer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The directory's own trailing slashes give way to the one that comes
// before the name, so that the paths the lines show have one; a directory
// of only slashes keeps one. (The empty path never gets here: it names no
// directory.) The length of that prefix. A name of up to 14 bytes then
// fits without growing the buffer.
size_t begin_path(PathBuffer *buffer, const char *directory) {
    size_t len = std::strlen(directory);
    while (len > 1 && directory[len - 1] == '/') {
        --len;
    }
    buffer->capacity = len + 16;
    buffer->data = allocate(buffer->capacity);
    append_to_path(buffer, directory, len);
    if (len > 0 && directory[len - 1] != '/') {
        append_to_path(buffer, "/", 1);
    }
    return buffer->len;
}

// One line for a directory that the walk could not reach: a refused link
// names the operand; anything else is that operand's own error.
void report_unreachable(const char *operand, const WalkFailure &failure) {
    if (failure.end == WalkEnd::refused) {
        report_refused_link(operand, failure.prefix_len);
    } else {
        report_failed(operand, failure.error);
    }
}

// Every source into the directory `target`: reached once for the whole
// run, so every file goes into the same directory, whatever its path
// leads to later. With -D, it is made first, with whatever is missing
// above it.
void install_into(const char *target, int count, char **sources) {
    WalkFailure failure{};
    const int dir = walk_to_directory(target, std::strlen(target), make_parents_flag, &failure);
    if (dir < 0) {
        if (make_parents_flag) {
            report_stop(target, failure);
        } else {
            report_unreachable(target, failure);
        }
        return;
    }
    PathBuffer path{nullptr, 0, 0};
    const size_t prefix_len = begin_path(&path, target);
    for (int i = 0; i < count; ++i) {
        const std::string_view name = last_component(sources[i]);
        cut_path(&path, prefix_len);
        append_to_path(&path, name.data(), name.size());
        install_file(sources[i], {dir, 0, path.data + prefix_len, path.data, false, nullptr});
    }
    std::free(path.data);
    close(dir);
}

// File to file: the directory the name is in, and the name, which is
// replaced, never followed. With -D the directories before the name are
// made. `target_status` is what the destination's path leads to, or
// nullptr where it leads nowhere.
void install_to_name(const char *source, const char *destination,
                     const struct stat *target_status) {
    const char *slash = std::strrchr(destination, '/');
    const char *name = slash == nullptr ? destination : slash + 1;
    if (*name == '\0') {
        // A trailing slash names a directory, which a file cannot become;
        // the empty path names nothing at all.
        install_file(source,
                     {-1, slash == nullptr ? ENOENT : EISDIR, name, destination, true, nullptr});
        return;
    }
    WalkFailure failure{};
    int dir = -1;
    if (slash == nullptr) {
        dir = walk_to_directory(".", 1, false, &failure);
    } else {
        // "/name" is in the root directory.
        const auto len = static_cast<size_t>(slash - destination);
        dir = walk_to_directory(len == 0 ? "/" : destination, len == 0 ? 1 : len, make_parents_flag,
                                &failure);
    }
    if (dir < 0 && (failure.end == WalkEnd::refused || make_parents_flag)) {
        report_stop(destination, failure);
        return;
    }
    install_file(source, {dir, failure.error, name, destination, true, target_status});
    if (dir >= 0) {
        close(dir);
    }
}

bool ends_in_slash(const char *path) {
    const size_t len = std::strlen(path);
    return len > 0 && path[len - 1] == '/';
}

} // namespace

void install_operands(int count, char **operands) {
    if (target_directory != nullptr) {
        if (count < 1) {
            operand_error(OperandFault::no_file, nullptr);
        }
        if (target_directory[0] == '\0') {
            // The empty path names no directory, to make or to go into.
            report_failed(target_directory, ENOENT);
            return;
        }
        if (!make_parents_flag) {
            // Named in the one line, and nothing installed.
            struct stat status {};
            if (stat_any_length(target_directory, &status) != 0) {
                report_failed(target_directory, errno);
                return;
            }
            if (!S_ISDIR(status.st_mode)) {
                report_failed(target_directory, ENOTDIR);
                return;
            }
        }
        install_into(target_directory, count, operands);
        return;
    }
    if (count < 2) {
        operand_error(count == 0 ? OperandFault::no_file : OperandFault::no_destination,
                      count == 0 ? nullptr : operands[0]);
    }
    if (no_target_flag && count > 2) {
        operand_error(OperandFault::extra_operand, operands[2]);
    }
    const char *target = operands[count - 1];
    // A link to a directory counts as the directory; the walk then decides
    // whether that link may be followed.
    struct stat target_status {};
    const bool found = stat_any_length(target, &target_status) == 0;
    const bool is_directory = found && S_ISDIR(target_status.st_mode);
    if (no_target_flag) {
        // The name itself, never a directory to go into: one there, or a
        // link to one, cannot take the file.
        if (is_directory) {
            report_failed(target, EISDIR);
        } else {
            install_to_name(operands[0], target, found ? &target_status : nullptr);
        }
        return;
    }
    if (is_directory || (make_parents_flag && ends_in_slash(target))) {
        install_into(target, count - 1, operands);
        return;
    }
    // Refused before anything is touched.
    if (count > 2) {
        operand_error(OperandFault::not_a_directory, target);
    }
    install_to_name(operands[0], target, found ? &target_status : nullptr);
}
