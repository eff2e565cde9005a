/* gapcover: sorts 32-bit integer coordinates and finds the least total length of gaps between
 * neighbours to choose so that every coordinate is an end of a chosen gap.
 *
 * The C interface of libgapcover. Every function may be called from several threads at once;
 * the library keeps no state between calls, never writes to a stream it was not given, never
 * exits and never aborts. Functions that can fail return 0 (GAPCOVER_OK) or an error code,
 * which gapcover_error_message() names. */
#ifndef GAPCOVER_H
#define GAPCOVER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(GAPCOVER_BUILDING)
#define GAPCOVER_API __attribute__((visibility("default")))
#else
#define GAPCOVER_API
#endif

/* The version of this header; gapcover_version_number() tells the library's. */
#define GAPCOVER_VERSION_MAJOR 0
#define GAPCOVER_VERSION_MINOR 2
#define GAPCOVER_VERSION_PATCH 0
#define GAPCOVER_VERSION_NUMBER \
  (GAPCOVER_VERSION_MAJOR * 10000 + GAPCOVER_VERSION_MINOR * 100 + GAPCOVER_VERSION_PATCH)

/* The library's version: MAJOR * 10000 + MINOR * 100 + PATCH, and as "MAJOR.MINOR.PATCH". */
GAPCOVER_API unsigned gapcover_version_number(void);
GAPCOVER_API const char* gapcover_version_string(void);

/* The error codes, all positive. A callback's own non-zero value stops a run, which then
 * returns that value: callbacks are best kept to values below 0 or above 255. */
enum gapcover_error {
  GAPCOVER_OK = 0,
  GAPCOVER_ERROR_ARGUMENT = 1,  /* a null pointer, a size that does not fit, an unknown field */
  GAPCOVER_ERROR_TOO_MANY = 2,  /* more than 2^31 - 1 coordinates */
  GAPCOVER_ERROR_MEMORY = 3,    /* the memory could not be had */
  GAPCOVER_ERROR_TEMP_FILE = 4, /* a temporary file could not be made, written or read */
  GAPCOVER_ERROR_SINGLE = 5,    /* a cover of one coordinate was asked: none exists */
  GAPCOVER_ERROR_GAPS_ROOM = 6, /* the buffer for the cover's gaps is too small */
  GAPCOVER_ERROR_CANCELLED = 7  /* the caller's cancel flag was raised (since 0.2) */
};

/* A text for an error code (or "unknown error"); static, never to be freed. */
GAPCOVER_API const char* gapcover_error_message(int code);

/* How a run is done. Set it with gapcover_options_init(), then change fields. */
typedef struct gapcover_options {
  unsigned threads;       /* 0: every CPU this process may use; else at most that many */
  uint64_t memory_budget; /* bytes; past it sorted runs go to temporary files. 0: a share
                             of what the system lets this process have */
  const char* temp_dir;   /* the temporary files' directory; NULL: $TMPDIR, else /tmp */
  int cover;              /* the stream run: write the gaps of one least cover, one a line,
                             instead of the three lines */
  int progress;           /* the stream run: a status line on the errors' descriptor while
                             the run lasts more than a second: 1 on, 0 off, -1 when that
                             descriptor is a terminal */
} gapcover_options;

/* The defaults: every CPU, the system's share of memory, $TMPDIR, the three lines, no status
 * line. */
GAPCOVER_API void gapcover_options_init(gapcover_options* options);

/* The command line's run: reads a count and that many coordinates from descriptor in_fd and
 * writes to out_fd what the command `gapcover` writes, with the same bytes, messages (to
 * err_fd; -1 for none) and exit status, which goes to *exit_status (0, or 1 after a refused
 * count, a failed read or write, or a lack of memory). A seekable input is left just after
 * the last byte consumed, or after the count by a run that fails once it has read the count.
 * options may be NULL for the defaults. Returns GAPCOVER_OK once the
 * run has been made, or GAPCOVER_ERROR_ARGUMENT (exit_status NULL, a descriptor below 0). */
GAPCOVER_API int gapcover_run_fd(int in_fd, int out_fd, int err_fd, const gapcover_options* options,
                                 int* exit_status);

/* Takes totals b[first .. first + count) of the table of running totals; returns 0 to go on,
 * anything else to stop the run, which then returns that value. */
typedef int (*gapcover_totals_fn)(void* context, uint64_t first, const uint64_t* totals,
                                  size_t count);
/* Takes count gaps of the least cover, gap k from ends[2k] to ends[2k + 1], in ascending order;
 * returns 0 to go on, anything else to stop the run, which then returns that value. */
typedef int (*gapcover_gaps_fn)(void* context, const int32_t* ends, size_t count);

/* What the in-memory run finds: the caller sets what it wants (NULL and 0 for what it does
 * not) and the run fills in the rest. Set it to all zeros first. */
typedef struct gapcover_result {
  /* The coordinates ascending: room for n values; it may be the coordinates themselves,
   * which are then sorted in place. */
  int32_t* sorted;
  /* The table of running totals as the command line's line 2 has it: b[0] = 0, b[1] the
   * marker 3000000 (for n >= 1), b[2] .. b[n]; room for n + 1 values. Or, or besides,
   * on_totals, which takes them in pieces. */
  uint64_t* totals;
  gapcover_totals_fn on_totals;
  void* totals_context;
  /* The gaps of one least cover (of several, the one with the fewest gaps, then the
   * leftmost), when cover is not 0: into gaps, room for gaps_room gaps (2 * gaps_room
   * values; n - 1 gaps always suffice), and/or to on_gaps in pieces. */
  int cover;
  int32_t* gaps;
  size_t gaps_room;
  gapcover_gaps_fn on_gaps;
  void* gaps_context;
  /* Filled in: b[n], the least total (the marker 3000000 for one coordinate, 0 for none), as
   * line 3; and the number of gaps of the cover. */
  uint64_t least_total;
  size_t gap_count;
} gapcover_result;

/* Sorts the n coordinates at `coordinates` (n at most 2^31 - 1) and finds what `result` asks
 * for, with the same threads and memory budget (spilling past it) as the command line;
 * options may be NULL for the defaults. Returns GAPCOVER_OK, an error code, or the non-zero
 * value of a callback that stopped it. With GAPCOVER_ERROR_GAPS_ROOM, gap_count says how many
 * gaps the cover has. */
GAPCOVER_API int gapcover_solve(const int32_t* coordinates, size_t n,
                                const gapcover_options* options, gapcover_result* result);

/* As gapcover_solve, and cancelled once *cancel is not 0 (cancel may be NULL: never). The
 * flag may be set from another thread (an atomic store, or a store to a volatile int) or
 * from a signal handler (a volatile sig_atomic_t); the run reads it every few hundred
 * thousand values while it keeps, sorts and walks them, and then returns
 * GAPCOVER_ERROR_CANCELLED with nothing more handed out. Sorted in place, the coordinates
 * then still hold every value they held. Since 0.2. */
GAPCOVER_API int gapcover_solve_cancellable(const int32_t* coordinates, size_t n,
                                            const gapcover_options* options,
                                            gapcover_result* result, const volatile int* cancel);

/* Reads a memory size as the command line's -S takes it: a whole number, after optional
 * blanks and a plus sign, with an optional suffix: b for bytes, K, M, G, T, P, E for powers
 * of 1024 (k, m, g, t too; K when there is none), or % of the physical memory. Puts its bytes
 * (at least 1) into *bytes and returns GAPCOVER_OK, or GAPCOVER_ERROR_ARGUMENT for a size
 * that is malformed or past 2^64 - 1, or for a null pointer. Since 0.2. */
GAPCOVER_API int gapcover_parse_size(const char* text, uint64_t* bytes);

#ifdef __cplusplus
}
#endif

#endif /* GAPCOVER_H */
