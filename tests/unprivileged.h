// SPDX-License-Identifier: MIT
// The one user and group ID that stands for "someone without privilege"
// wherever a run as the super-user needs one: the harness's unprivileged
// children and the fuzzing sandbox's second identity.
#pragma once

#include <sys/types.h>

namespace harness {

inline constexpr uid_t unprivileged_id = 65534;

} // namespace harness
