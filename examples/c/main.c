/* Reads a count and that many coordinates (well-formed decimal integers) from standard input
 * and prints what the command gapcover prints, through the library's in-memory run.
 * Build: cc main.c $(pkg-config --cflags --libs gapcover) */
#include <gapcover.h>
#include <stdio.h>
#include <stdlib.h>

int main(void) {
  long n = 0;
  if (scanf("%ld", &n) != 1 || n < 0) return 2;
  int32_t* a = malloc(((size_t)n + 1) * sizeof *a);
  uint64_t* b = malloc(((size_t)n + 1) * sizeof *b);
  if (a == NULL || b == NULL) return 2;
  for (long i = 0; i < n; ++i) {
    if (scanf("%d", &a[i]) != 1) return 2;
  }
  gapcover_result r = {0};
  r.sorted = a; /* in place */
  r.totals = b;
  const int e = gapcover_solve(a, (size_t)n, NULL, &r);
  if (e != GAPCOVER_OK) {
    fprintf(stderr, "example: %s\n", gapcover_error_message(e));
    return 1;
  }
  for (long i = 0; i < n; ++i) printf("%d ", a[i]);
  printf("\n");
  for (long i = 0; i <= n; ++i) printf("%llu ", (unsigned long long)b[i]);
  printf("\n%llu\n", (unsigned long long)r.least_total);
  free(a);
  free(b);
  return 0;
}
