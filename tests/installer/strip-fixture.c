// SPDX-License-Identifier: MIT
/* An ordinary program with symbols and debugging information: after the
 * real strip has been over it, it must still run and say the same. */
#include <stdio.h>

static int square(int x) {
    return x * x;
}

int main(void) {
    printf("fixture says %d\n", square(7));
    return 0;
}
