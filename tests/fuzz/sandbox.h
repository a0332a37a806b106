// SPDX-License-Identifier: MIT
// Confinement of one fuzzing run: a private mount namespace whose root is a
// fresh scratch tree, so that whatever the input names, by absolute path,
// through "..", or through a link, exists only there and vanishes with it.
#pragma once

#include "../unprivileged.h"

// The identity the program runs under once it is inside, when the input
// asks for the unprivileged one.
using harness::unprivileged_id;

// Both abort the process when any step fails: a run that is not confined
// must never happen.

// Moves the calling process into a new mount namespace whose root is an
// empty tmpfs, with the host's tree detached. Once, before the fork server
// starts, so that every run is forked inside.
void enter_sandbox();

// Empties the root, whatever is in it, and builds the scratch tree there.
void build_tree();

// Makes one run's start once the tree is there: closes every descriptor
// above 2, drops every supplementary group, and becomes uid and gid 65534
// when `unprivileged` is set. The environment is reduced to PATH=/bin.
void start_run(bool unprivileged);
