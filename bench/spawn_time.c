/* Start-to-exit time of whole commands, run in turn (A B C ... A B C ...)
 * so that the machine's drift falls on all of them alike: the median and
 * the quartiles of each, in microseconds, output to /dev/null.
 *
 *     cc -O2 spawn_time.c -o spawn_time
 *     ./spawn_time RUNS 'COMMAND ARG...' 'COMMAND ARG...' ...
 *
 * A command is split at spaces (no quoting); its time runs from just before
 * posix_spawn to the end of waitpid, as a shell's would.
 */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static double Now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static int Compare(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char **argv)
{
    if (argc < 3)
        return fprintf(stderr, "usage: %s RUNS 'COMMAND...' ...\n", argv[0]), 2;
    const int runs = atoi(argv[1]), commands = argc - 2;
    char **words[64];
    if (runs < 1 || commands > 64)
        return fprintf(stderr, "1 to 64 commands, at least one run\n"), 2;
    for (int c = 0; c < commands; ++c) {
        words[c] = calloc(strlen(argv[c + 2]) / 2 + 2, sizeof(char *));
        int n = 0;
        for (char *w = strtok(argv[c + 2], " "); w; w = strtok(NULL, " "))
            words[c][n++] = w;
    }
    double *times = calloc((size_t)runs * commands, sizeof(double));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (int r = -1; r < runs; ++r) { /* run -1: warm-up, not counted */
        for (int c = 0; c < commands; ++c) {
            pid_t pid;
            int status;
            const double start = Now();
            if (posix_spawn(&pid, words[c][0], &actions, NULL, words[c], environ) != 0)
                return perror(words[c][0]), 1;
            waitpid(pid, &status, 0);
            const double end = Now();
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                return fprintf(stderr, "%s failed\n", words[c][0]), 1;
            if (r >= 0)
                times[(size_t)c * runs + r] = end - start;
        }
    }
    printf("%8s %8s %8s  (%d runs each, in turn; microseconds)\n", "q1", "median", "q3", runs);
    for (int c = 0; c < commands; ++c) {
        double *t = times + (size_t)c * runs;
        qsort(t, runs, sizeof(double), Compare);
        printf("%8.0f %8.0f %8.0f  %s", t[runs / 4], t[runs / 2], t[(3 * runs) / 4], words[c][0]);
        for (int i = 1; words[c][i]; ++i)
            printf(" %s", words[c][i]);
        printf("\n");
    }
    return 0;
}
