/* SPDX-License-Identifier: MIT */
/* A program that does nothing: the yardstick for what a start-up needs
 * under given limits and an argument vector. */
int main(void) {
    return 0;
}
