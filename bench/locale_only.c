// SPDX-License-Identifier: MIT
// The least a run of `test` can do: the one start-up call it must make,
// then return. Its instruction count is what `test` is measured against.
#include <locale.h>

int main(void) {
    setlocale(LC_CTYPE, "");
    return 0;
}
