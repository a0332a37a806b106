// SPDX-License-Identifier: MIT
// -b and -S as the command line and the environment give them: the
// method and the suffix that the run's backups use.
#include "installer.h"

#include <cstdlib>
#include <cstring>

namespace {

struct MethodWord {
    const char *word;
    BackupMethod method;
};
constexpr MethodWord method_words[] = {
    {"none", BackupMethod::none},         {"off", BackupMethod::none},
    {"simple", BackupMethod::simple},     {"never", BackupMethod::simple},
    {"numbered", BackupMethod::numbered}, {"t", BackupMethod::numbered},
    {"existing", BackupMethod::existing}, {"nil", BackupMethod::existing},
};

// What the command line asked for; settle_backups makes the method of it.
bool requested;
const char *control_word;
const char *suffix_given;

} // namespace

void request_backup(const char *control) {
    requested = true;
    control_word = control;
}

void set_backup_suffix(const char *suffix) {
    requested = true;
    suffix_given = suffix;
}

void settle_backups() {
    if (!requested) {
        return;
    }
    const char *word = control_word;
    const char *variable = nullptr;
    if (word == nullptr) {
        // Set but empty counts as not set, as a shell line that clears a
        // variable for one command means.
        word = std::getenv("VERSION_CONTROL");
        variable = "VERSION_CONTROL";
        if (word == nullptr || *word == '\0') {
            word = "existing";
        }
    }
    bool known = false;
    for (const MethodWord &entry : method_words) {
        if (std::strcmp(word, entry.word) == 0) {
            backup_method = entry.method;
            known = true;
        }
    }
    if (!known) {
        invalid_backup_method(word, variable);
    }
    const char *text = suffix_given;
    variable = nullptr;
    if (text == nullptr) {
        text = std::getenv("SIMPLE_BACKUP_SUFFIX");
        variable = "SIMPLE_BACKUP_SUFFIX";
        if (text == nullptr || *text == '\0') {
            return;
        }
    }
    // An empty suffix would make the backup the destination itself, and a
    // slash would put it in another directory.
    if (*text == '\0' || std::strchr(text, '/') != nullptr) {
        invalid_backup_suffix(text, variable);
    }
    backup_suffix = text;
}

bool backing_up() {
    return backup_method != BackupMethod::none;
}
