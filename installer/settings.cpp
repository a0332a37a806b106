// SPDX-License-Identifier: MIT
// The run-wide settings, all in one place: the options scanned set them,
// the steps read them.
#include "installer.h"

const char *prog_name = "install";
int exit_status = 0;
mode_t install_mode = 0755;
uid_t owner_uid;
gid_t group_gid;
bool have_owner;
bool have_group;
bool have_mode;
bool strip_flag;
bool compare_flag;
bool preserve_flag;
bool dir_flag;
bool make_parents_flag;
bool no_target_flag;
const char *target_directory;
const char *strip_program = "strip";
bool verbose_flag;
uid_t run_euid;
BackupMethod backup_method = BackupMethod::none;
const char *backup_suffix = "~";
bool output_closed_at_start;
