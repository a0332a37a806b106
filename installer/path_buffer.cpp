// SPDX-License-Identifier: MIT
// The paths the messages show, built up piece by piece.
#include "installer.h"

#include <cstring>

void append_to_path(PathBuffer *path, const char *text, size_t len) {
    if (path->len + len + 1 > path->capacity) {
        path->capacity = 2 * (path->len + len + 1);
        path->data = allocate(path->capacity, path->data);
    }
    std::memcpy(path->data + path->len, text, len);
    path->len += len;
    path->data[path->len] = '\0';
}

void cut_path(PathBuffer *path, size_t len) {
    path->len = len;
    path->data[len] = '\0';
}
