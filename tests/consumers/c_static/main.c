/* Prints the least total of the coordinates 20 1 11 10: 18. */
#include <gapcover.h>
#include <stdio.h>

int main(void) {
  int32_t a[] = {20, 1, 11, 10};
  gapcover_result r = {0};
  r.sorted = a;
  if (gapcover_solve(a, 4, NULL, &r) != GAPCOVER_OK) return 1;
  printf("%llu\n", (unsigned long long)r.least_total);
  return 0;
}
