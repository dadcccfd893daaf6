/*
 * Prints one fixed line and exits 0, using only stdio.
 */
#include <stdio.h>

int main(void) {
  puts("signed hello");
  return 0;
}
