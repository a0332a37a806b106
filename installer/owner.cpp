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

// The id that chown takes for "leave this one as it is", never an owner.
constexpr uint32_t unchanged_id = UINT32_MAX;

// One or more decimal digits and nothing else, below unchanged_id: no
// blanks, no sign, no wrap-around, so that no text can end up as the id
// that chown reads as "unchanged", nor as root by accident.
bool parse_id(const char *text, uint32_t *id) {
    if (*text == '\0') {
        return false;
    }
    uint64_t value = 0;
    for (const char *digit = text; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(*digit - '0');
        if (value >= unchanged_id) {
            return false;
        }
    }
    *id = static_cast<uint32_t>(value);
    return true;
}

// The id of an account found by name (`found`), or else the number the
// text spells; anything else ends the run. An account whose id is the
// "unchanged" one names nobody that chown could make owner.
uint32_t resolve(const char *name, const char *kind, bool found, uint32_t id) {
    bool usable = false;
    if (found) {
        // The account's own id, unless it is the one chown would ignore.
        usable = id != unchanged_id;
    } else {
        // No such account: the text must be a number.
        usable = parse_id(name, &id);
    }
    if (!usable) {
        report_unknown(kind, name);
        std::exit(1);
    }
    return id;
}

} // namespace

// A name wins over a number, even an all-digit one.
uid_t lookup_user(const char *name) {
    const struct passwd *entry = getpwnam(name);
    return resolve(name, "user", entry != nullptr, entry != nullptr ? entry->pw_uid : 0);
}

gid_t lookup_group(const char *name) {
    const struct group *entry = getgrnam(name);
    return resolve(name, "group", entry != nullptr, entry != nullptr ? entry->gr_gid : 0);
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
