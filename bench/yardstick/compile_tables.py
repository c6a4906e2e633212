#!/usr/bin/env python3
"""Compiles a phrase file into the C tables of the yardstick expander
(expand.c): each alternative as flat operations (literal bytes, a reference
resolved to its rule's index, an optional or repeatable group with its body
inline), over one pool of the alternatives' own bytes.

    bench/yardstick/compile_tables.py FILE.phr > tables.h

It reads only the plain subset the benchmark grammars are written in
(items one a line or split by "|", "{Define}[name]" lines, "/" comment
lines) and refuses, with a message, what it could not translate exactly:
other keywords, "~", empty lines, a rule defined twice, a quote or a group
that does not close within the text it stands in. The cmp of the two
programs' output is the judge of the rest.
"""
import sys

MAIN = "[**MAIN**]"
REPLACE_ERROR = "!!Replace Error!!"
CLOSING = {"(": ")", "<": ">", "[": "]"}


def fail(message):
    sys.exit("compile_tables.py: " + message)


def read_rules(path):
    rules = {MAIN: [], "[cr]": ["\r\n"], "[tab]": ["\t"]}
    order = [MAIN, "[cr]", "[tab]"]
    current = MAIN
    with open(path, "rb") as f:
        data = f.read().decode("latin-1")
    if "\r" in data or "~" in data:
        fail("line ends other than LF, or \"~\", are not translated")
    for number, line in enumerate(data.split("\n")[:-1] if data.endswith("\n") else data.split("\n"), 1):
        if line.startswith("/"):
            continue
        if line.startswith("{Define}["):
            current = line[len("{Define}"):]
            if not current.endswith("]") or current in rules:
                fail("line %d: only a new rule's {Define}[name] alone on its line" % number)
            rules[current] = []
            order.append(current)
            continue
        if not line or "{" in line or "/" in line:
            fail("line %d: empty lines, other keywords and comments within a line are not translated" % number)
        for item in line.split("|"):
            if not item:
                fail("line %d: an empty item" % number)
            rules[current].append(item)
    return rules, order


def group_end(text, i, end):
    """Index of the bracket that closes the group opening at text[i]: only
    brackets of its own kind count, quotes do not protect."""
    opening, closing = text[i], CLOSING[text[i]]
    depth = 0
    for k in range(i, end):
        if text[k] == opening:
            depth += 1
        elif text[k] == closing:
            depth -= 1
            if depth == 0:
                return k
    return -1


def parse(text, i, end, base, rules, out, where):
    """Appends the operations for text[i:end] (at pool offset base) to out."""
    while i < end:
        c = text[i]
        if c in CLOSING:
            k = group_end(text, i, end)
            if k < 0:
                fail("%s: a group that does not close" % where)
            if c == "[":
                name = text[i:k + 1]
                out.append(["REF", name, k + 1 - i, base + i])
            else:
                op = ["OPT" if c == "(" else "REP", None, k + 1 - i, base + i]
                out.append(op)
                parse(text, i + 1, k, base, rules, out, where)
                out.append(["END", 0, 0, base + k])
                op[1] = len(out)  # where a dropped group goes on
            i = k + 1
            continue
        j = i
        while j < end and text[j] not in CLOSING:
            if text[j] == '"':
                q = text.find('"', j + 1, end)
                if q < 0:
                    fail("%s: a quote that does not close" % where)
                j = q
            j += 1
        out.append(["LIT", base + i, j - i, base + i, '"' in text[i:j]])
        i = j


def c_string(data):
    parts = []
    for ch in data:
        b = ord(ch)
        if ch == "\\" or ch == '"':
            parts.append("\\" + ch)
        elif 32 <= b < 127 and ch != "?":
            parts.append(ch)
        else:
            parts.append("\\%03o" % b)
    return '"' + "".join(parts) + '"'


def main():
    if len(sys.argv) != 2:
        fail("usage: compile_tables.py FILE.phr")
    rules, order = read_rules(sys.argv[1])
    pool = [MAIN]  # the start text's own bytes: what a phrase stopped at once leaves
    pool_size = len(MAIN)
    ops = [["REF", MAIN, len(MAIN), 0], ["END", 0, 0, len(MAIN)]]
    alts = []  # (first op, raw offset, raw length)
    table = []  # (first alternative, count)
    index = {name: n for n, name in enumerate(order)}
    for name in order:
        table.append((len(alts), len(rules[name])))
        for k, text in enumerate(rules[name]):
            alts.append((len(ops), pool_size, len(text)))
            parse(text, 0, len(text), pool_size, rules, ops, "%s alternative %d" % (name, k + 1))
            ops.append(["END", 0, 0, pool_size + len(text)])
            pool.append(text)
            pool_size += len(text)
    error_rule = None
    for op in ops:
        if op[0] == "REF":
            if op[1] not in index:
                if error_rule is None:
                    error_rule = len(table)
                    table.append((len(alts), 1))
                    alts.append((len(ops), pool_size, len(REPLACE_ERROR)))
                    ops.append(["LIT", pool_size, len(REPLACE_ERROR), pool_size, False])
                    ops.append(["END", 0, 0, pool_size + len(REPLACE_ERROR)])
                    pool.append(REPLACE_ERROR)
                    pool_size += len(REPLACE_ERROR)
                op[1] = error_rule
            else:
                op[1] = index[op[1]]
    longest = max(len(t) for t in pool)
    if longest > 0xFFFF:
        fail("an alternative of 64 KiB or more")
    w = sys.stdout.write
    w("/* Made by compile_tables.py from %s. */\n" % sys.argv[1].rsplit("/", 1)[-1])
    w("#define GW_MAX_LENGTH 256\n#define GW_LONGEST_ALTERNATIVE %d\n" % longest)
    w("static const char kPool[] =\n")
    for text in pool:
        w("    %s\n" % c_string(text))
    w("    \"\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\"  /* read past by 16-byte copies */\n")
    w("    ;\nstatic const struct op kOps[] = {\n")
    for op in ops:
        kind = op[0]
        if kind == "LIT":
            w("    {OP_LIT, %d, %d, %d, %d},\n" % (1 if op[4] else 0, op[2], op[1], op[3]))
        elif kind == "END":
            w("    {OP_END, 0, 0, 0, %d},\n" % op[3])
        else:
            w("    {OP_%s, 0, %d, %d, %d},\n" % (kind, op[2], op[1], op[3]))
    w("};\nstatic const struct alternative kAlternatives[] = {\n")
    for first, raw, length in alts:
        w("    {%d, %d, %d},\n" % (first, raw, length))
    w("};\nstatic const struct rule kRules[] = {\n")
    for first, count in table:
        w("    {%d, %d, %du},\n" % (first, count, ((1 << 32) + count - 1) // count if count else 0))
    w("};\n")


if __name__ == "__main__":
    main()
