// SPDX-License-Identifier: MIT
// File mode: one file to a new name, or files into a directory.
#include "installer.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

std::string_view last_component(const char *path) {
    const size_t len = std::strlen(path);
    if (len == 0) {
        return ".";
    }
    size_t end = len;
    while (end > 0 && path[end - 1] == '/') {
        --end;
    }
    if (end == 0) {
        // Only slashes: the last one, which the NUL follows.
        return {path + len - 1, 1};
    }
    size_t start = end;
    while (start > 0 && path[start - 1] != '/') {
        --start;
    }
    return {path + start, end - start};
}

namespace {

// A directory prefix and the current file name after it.
struct PathBuffer {
    char *data;
    size_t capacity;
    size_t prefix_len;
};

void begin_path(PathBuffer *buffer, const char *directory) {
    const size_t len = std::strlen(directory);
    buffer->capacity = len + 16;
    buffer->data = allocate(buffer->capacity);
    if (std::strcmp(directory, "/") == 0) {
        buffer->prefix_len = 1;
        buffer->data[0] = '/';
    } else {
        // Taken as written: a trailing slash gets a second one.
        std::memcpy(buffer->data, directory, len);
        buffer->data[len] = '/';
        buffer->prefix_len = len + 1;
    }
    buffer->data[buffer->prefix_len] = '\0';
}

void set_path_name(PathBuffer *buffer, std::string_view name) {
    const size_t len = name.size();
    if (buffer->prefix_len + len >= buffer->capacity) {
        const size_t capacity = buffer->capacity + buffer->prefix_len + len + 15;
        buffer->data = allocate(capacity, buffer->data);
        buffer->capacity = capacity;
    }
    std::memcpy(buffer->data + buffer->prefix_len, name.data(), len);
    buffer->data[buffer->prefix_len + len] = '\0';
}

} // namespace

void install_operands(int count, char **operands) {
    const char *target = operands[count - 1];
    struct stat target_status {};
    const bool have_target = lstat(target, &target_status) == 0;
    if (have_target && S_ISLNK(target_status.st_mode)) {
        // A dangling link keeps its own status.
        struct stat followed {};
        if (stat(target, &followed) == 0) {
            target_status = followed;
        }
    }

    if (have_target && S_ISDIR(target_status.st_mode)) {
        PathBuffer path{};
        begin_path(&path, target);
        for (int i = 0; i < count - 1; ++i) {
            set_path_name(&path, last_component(operands[i]));
            struct stat dest_status {};
            const bool have_dest = stat(path.data, &dest_status) == 0;
            install_file(operands[i], path.data, have_dest ? &dest_status : nullptr);
        }
        std::free(path.data);
        return;
    }

    // Refused before anything is touched.
    if (count > 2) {
        usage();
    }
    install_file(operands[0], operands[1], have_target ? &target_status : nullptr);
}
