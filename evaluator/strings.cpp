// SPDX-License-Identifier: MIT
// The order of strings, by the collation of the environment's locale.
#include "evaluator.h"

#include <clocale>
#include <cstring>

namespace {

bool collation_known;

} // namespace

int collate(const char *left, const char *right) {
    // Taken on the first comparison only: loading a locale's collation
    // costs more than a whole run without it.
    if (!collation_known) {
        setlocale(LC_COLLATE, "");
        collation_known = true;
    }
    return std::strcoll(left, right);
}
