// SPDX-License-Identifier: MIT
// Owner and group: resolving -o and -g, and the one ownership step.
#include "installer.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A whole unsigned decimal, without a sign in front; an empty text is 0.
bool parse_id(const char *text, uint32_t *id) {
    if (text[0] == '+' || text[0] == '-') {
        return false;
    }
    char *end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*end != '\0') {
        return false;
    }
    *id = static_cast<uint32_t>(value);
    return true;
}

// Not a name in the database: a number, or the end of the run.
uint32_t id_or_exit(const char *name, const char *kind) {
    uint32_t id = 0;
    if (!parse_id(name, &id)) {
        report_unknown(kind, name);
        std::exit(1);
    }
    return id;
}

} // namespace

uid_t lookup_user(const char *name) {
    // A name wins over a number, even an all-digit one.
    if (const struct passwd *entry = getpwnam(name)) {
        return entry->pw_uid;
    }
    return id_or_exit(name, "user");
}

gid_t lookup_group(const char *name) {
    if (const struct group *entry = getgrnam(name)) {
        return entry->gr_gid;
    }
    return id_or_exit(name, "group");
}

bool apply_owner(int fd, const char *path, const struct stat *status) {
    const uid_t uid = have_owner ? owner_uid : status->st_uid;
    const gid_t gid = have_group ? group_gid : status->st_gid;
    // Through the descriptor: the object this run holds, whatever the path
    // names by now. The empty name reaches a path-only descriptor too,
    // which fchown refuses.
    if (fchownat(fd, "", uid, gid, AT_EMPTY_PATH) != 0) {
        report_step("chown", path, errno);
        return false;
    }
    return true;
}
