/*
 * Times commands in turns: each round starts every command once (rotating
 * which goes first), so a change in the machine's load hits all of them
 * alike, which sequential blocks of runs (hyperfine's way) do not. Prints,
 * for each command, the median wall time from spawn to exit, its ratio to
 * the first command's, and the quartiles.
 *
 *   interleave RUNS cmd1 args... -- cmd2 args... [-- ...]
 *
 * Standard output and standard error of the commands go to /dev/null; the
 * first five rounds are warm-up and are not counted.
 */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

enum { kMaxCommands = 16, kWarmup = 5 };

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a;
  const double y = *(const double*)b;
  return (x > y) - (x < y);
}

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: interleave RUNS cmd args... [-- cmd args...]\n");
    return 2;
  }
  const int runs = atoi(argv[1]);
  char** commands[kMaxCommands];
  int count = 0;
  commands[count++] = &argv[2];
  for (int i = 2; i < argc; i++) {
    if (strcmp(argv[i], "--") == 0 && count < kMaxCommands) {
      argv[i] = NULL;
      commands[count++] = &argv[i + 1];
    }
  }
  if (runs < 1) return 2;
  double* times = malloc(sizeof(double) * (size_t)runs * (size_t)count);
  if (times == NULL) return 1;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  for (int round = 0; round < runs + kWarmup; round++) {
    for (int k = 0; k < count; k++) {
      const int c = (round + k) % count;
      pid_t pid;
      const double start = now_ms();
      if (posix_spawnp(&pid, commands[c][0], &files, NULL, commands[c], environ) != 0) {
        perror(commands[c][0]);
        return 1;
      }
      int status;
      waitpid(pid, &status, 0);
      if (round >= kWarmup) times[c * runs + round - kWarmup] = now_ms() - start;
    }
  }
  double first = 0;
  for (int c = 0; c < count; c++) {
    double* t = times + c * runs;
    qsort(t, (size_t)runs, sizeof(double), compare);
    const double median = t[runs / 2];
    if (c == 0) first = median;
    printf("%.3f\t%.3f\t%.3f\t%.3f\t", median, median / first, t[runs / 4], t[3 * runs / 4]);
    for (char** a = commands[c]; *a != NULL; a++) printf(a == commands[c] ? "%s" : " %s", *a);
    printf("\n");
  }
  free(times);
  return 0;
}
