// Run-wide settings of the installer and the operations its files share.
#pragma once

#include <cstddef>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

// Written while the options are scanned; exit_status only ever becomes 1.
extern const char *prog_name;
extern int exit_status;
extern mode_t install_mode;
extern uid_t owner_uid;
extern gid_t group_gid;
extern bool have_owner;
extern bool have_group;
extern bool have_mode;
extern bool dir_flag;
extern bool strip_flag;

[[noreturn]] void usage();
// Writes "no memory" with one raw write and leaves through _exit(63).
[[noreturn]] void no_memory();

// The last path component, trailing '/' ignored: "/" for a path of only
// slashes, "." for the empty path. Points into `path` (or at a literal), so
// it is not NUL-terminated where trailing slashes were dropped.
std::string_view last_component(const char *path);

// A directory prefix and the current file name after it.
struct PathBuffer {
    char *data;
    size_t capacity;
    size_t prefix_len;
};

void begin_path(PathBuffer *buffer, const char *directory);
void set_path_name(PathBuffer *buffer, std::string_view name);

// Settles the process for installing files: call once before the first.
void begin_file_mode();
void install_operands(int count, char **operands);
// `dest_status` is what was at the destination beforehand, or nullptr.
void install_file(const char *source, const char *destination, const struct stat *dest_status);
// False after a read or write error, which it has reported, with the
// destination path removed.
bool copy_contents(const char *source, const struct stat *source_status, int source_fd,
                   const char *destination, const struct stat *dest_status, int dest_fd);

// Both end the run with status 1 when the text names nothing usable.
uid_t lookup_user(const char *name);
gid_t lookup_group(const char *name);
// Owner and group of the object open on `fd`; `path` only names it in the
// diagnostics. Reads the status itself when `status` is nullptr. Reports
// its failures.
bool apply_owner(int fd, const char *path, const struct stat *status);

void make_dirs(const char *path);
