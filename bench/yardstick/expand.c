/* The yardstick: a C expander specialised to one grammar by the tables
 * compile_tables.py makes of it, writing what gabblewit-cli writes for the
 * same file, seed, level and count, byte for byte.
 *
 *     cc -O2 -DGW_TABLES='"tables.h"' expand.c -o expand
 *     ./expand -n COUNT -s SEED [-l LEVEL]
 *
 * The rewriting loop of the engine, pass by pass, is a walk over flat
 * operations here: a group's contents are met right after it, so a kept
 * group's body follows inline and a reference jumps to its alternative.
 * What the working text would hold is kept as one length, for the length
 * test before each replacement; when that test stops a phrase, the text not
 * yet replaced is taken from the alternatives' own bytes on the stack.
 * The draws are those of platform/random.h: the same seed stream, the same
 * LCG, four draws discarded per phrase. Only the replacement budget is not
 * modelled: the benchmark grammars end long before it.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { OP_LIT, OP_REF, OP_OPT, OP_REP, OP_END };

struct op {
    unsigned char kind;
    unsigned char quote; /* OP_LIT: its bytes hold a double quote */
    unsigned short len;  /* OP_LIT: bytes; a group: its length, brackets included */
    uint32_t a;          /* OP_LIT: pool offset; OP_REF: rule; OP_OPT, OP_REP: the op behind the group */
    uint32_t raw;        /* pool offset of the op's own bytes (OP_END: where its text ends) */
};
struct alternative {
    uint32_t op, raw, len;
};
struct rule {
    uint32_t first, count;
    uint64_t inverse; /* ceil(2^32 / count): d mod count without a division, exact for d < 2^17 */
};

#include GW_TABLES

static const char kMarker[] = "!!Maximum length exceeded!!";

static uint32_t g_state;
static inline int Draw(void)
{
    g_state = g_state * 214013u + 2531011u;
    return (int)((g_state >> 16) & 0x7FFF);
}

struct frame {
    uint32_t ret; /* the op to go on with */
    uint32_t end; /* pool offset where that op's text ends */
};
#define STACK 4096
static struct frame g_stack[STACK];

/* A copy in 16-byte strides: the pool and the block have room behind
 * their ends for the bytes it writes and reads past n. */
static inline void Copy(char *to, const char *from, size_t n)
{
    for (size_t i = 0; i < n; i += 16)
        memcpy(to + i, from + i, 16);
}

static inline uint32_t Pick(const struct rule *r, uint32_t d)
{
    const uint32_t q = (uint32_t)((d * r->inverse) >> 32);
    return d - q * r->count;
}

static size_t RemoveQuotes(char *p, size_t n)
{
    size_t w = 0;
    for (size_t r = 0; r < n;) {
        if (p[r] == '"' && ++r == n)
            break;
        p[w++] = p[r++];
    }
    return w;
}

/* Writes the phrase for seed at out; returns its length. */
static size_t Expand(uint32_t seed, int threshold, char *out)
{
    g_state = seed;
    for (int i = 0; i < 4; ++i)
        Draw();
    char *o = out;
    int quotes = 0;
    int32_t w = 10; /* "[**MAIN**]" */
    uint32_t pc = 0, end = 10, sp = 0;
    for (;;) {
        const struct op *p = &kOps[pc];
        switch (p->kind) {
        case OP_LIT:
            Copy(o, kPool + p->a, p->len);
            o += p->len;
            quotes |= p->quote;
            ++pc;
            continue;
        case OP_REF: {
            if (w >= GW_MAX_LENGTH)
                goto stop;
            const struct rule *r = &kRules[p->a];
            if (r->count == 0) {
                w -= p->len;
                ++pc;
                continue;
            }
            const struct alternative *alt =
                &kAlternatives[r->first + (r->count == 1 ? 0 : Pick(r, (uint32_t)Draw()))];
            w += (int32_t)alt->len - p->len;
            if (sp == STACK)
                abort();
            g_stack[sp++] = (struct frame){pc + 1, end};
            end = alt->raw + alt->len;
            pc = alt->op;
            continue;
        }
        case OP_OPT:
        case OP_REP:
            if (w >= GW_MAX_LENGTH)
                goto stop;
            if (Draw() < threshold) {
                /* kept: the contents, then (repeatable) the group again */
                w += p->kind == OP_OPT ? -2 : p->len - 2;
                if (sp == STACK)
                    abort();
                g_stack[sp++] = (struct frame){p->kind == OP_OPT ? p->a : pc, end};
                end = p->raw + p->len - 1;
                ++pc;
            } else {
                w -= p->len;
                pc = p->a;
            }
            continue;
        default: /* OP_END */
            if (sp == 0)
                goto finish;
            --sp;
            pc = g_stack[sp].ret;
            end = g_stack[sp].end;
            continue;
        }
    }
stop:
    /* The text not replaced: from this group on, then what each enclosing
     * text has left behind the place it was entered from. */
    for (;;) {
        const uint32_t from = kOps[pc].raw;
        memcpy(o, kPool + from, end - from);
        o += end - from;
        if (sp == 0)
            break;
        --sp;
        pc = g_stack[sp].ret;
        end = g_stack[sp].end;
    }
    quotes = 1;
finish:;
    size_t n = (size_t)(o - out);
    if (quotes && memchr(out, '"', n))
        n = RemoveQuotes(out, n);
    if (n > GW_MAX_LENGTH) {
        n = GW_MAX_LENGTH > 27 ? GW_MAX_LENGTH - 27 : 0;
        memcpy(out + n, kMarker, 27);
        n += 27;
    }
    return n;
}

/* The seed stream of the tool: a * 32768 + b for two draws, never 0. */
static uint32_t g_seeds;
static int NextSeed(void)
{
    int s;
    do {
        g_seeds = g_seeds * 214013u + 2531011u;
        int a = (int)((g_seeds >> 16) & 0x7FFF);
        g_seeds = g_seeds * 214013u + 2531011u;
        s = a * 32768 + (int)((g_seeds >> 16) & 0x7FFF);
    } while (s == 0);
    return s;
}

#define BLOCK (1u << 20)
/* Room for the longest phrase: below the maximum length before the last
 * replacement, which adds at most an alternative, then the marker. */
#define PHRASE_ROOM (GW_MAX_LENGTH + GW_LONGEST_ALTERNATIVE + 64 + 16)
static char g_block[BLOCK + PHRASE_ROOM];

int main(int argc, char **argv)
{
    unsigned long long count = 1;
    unsigned long seed = 1;
    int level = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "-n"))
            count = strtoull(argv[i + 1], NULL, 10);
        else if (!strcmp(argv[i], "-s"))
            seed = strtoul(argv[i + 1], NULL, 10);
        else if (!strcmp(argv[i], "-l"))
            level = atoi(argv[i + 1]);
        else
            return fprintf(stderr, "usage: %s [-n COUNT] [-s SEED] [-l LEVEL]\n", argv[0]), 2;
    }
    const int threshold = (level < 9 ? level : 9) * 32767 / 10;
    g_seeds = (uint32_t)seed;
    size_t used = 0;
    for (unsigned long long i = 0; i < count; ++i) {
        used += Expand((uint32_t)NextSeed(), threshold, g_block + used);
        g_block[used++] = '\n';
        if (used >= BLOCK) {
            if (fwrite(g_block, 1, used, stdout) != used)
                return 1;
            used = 0;
        }
    }
    return fwrite(g_block, 1, used, stdout) != used || fflush(stdout) != 0;
}
