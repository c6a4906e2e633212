#!/usr/bin/env python3
"""Writes the wide benchmark grammar: 10,000 rules of 2 to 4 alternatives,
phrases of about 90 bytes.

The rules form a tree of fan-out 3 (rule k refers to rules 3k+1 to 3k+3),
each alternative a word or two, sometimes an optional one, and a reference
to one child; a phrase is one path from the root to a leaf, about nine
rules deep, so every phrase meets rules spread over the whole table. Names
are made-up words of varied length, and the rules stand in the file in a
shuffled order, as a real grammar's would not follow its call tree.

    bench/make_wide_grammar.py [RULES] > wide_rules.phr     default 10000

The output depends only on RULES: a small LCG of our own, not Python's
random module, whose streams may change between versions.
"""
import sys


class Lcg:
    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFFFFFFFFFF

    def below(self, n):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        return (self.state >> 33) % n


SYLLABLES = ["ka", "lo", "mi", "ber", "tun", "sa", "vok", "ri", "den", "pol", "ur", "esh",
             "gli", "mor", "ta", "fen", "zo", "quil", "an", "bri"]


def word(rng, low, high):
    return "".join(SYLLABLES[rng.below(len(SYLLABLES))] for _ in range(low + rng.below(high - low + 1)))


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    rng = Lcg(20240611)
    names = []
    seen = set()
    while len(names) < count:
        name = "[" + word(rng, 2, 4) + "]"
        if name not in seen and name != "[cr]" and name != "[tab]":
            seen.add(name)
            names.append(name)
    out = ["/ Wide benchmark grammar (bench/make_wide_grammar.py %d): a tree of %d rules" % (count, count),
           "/ of 2 to 4 alternatives; a phrase is one path from the root to a leaf.",
           "%s." % names[0],
           "The %s!" % names[0],
           "<Indeed, >%s?" % names[0]]
    order = list(range(count))
    for i in range(count - 1, 0, -1):
        j = rng.below(i + 1)
        order[i], order[j] = order[j], order[i]
    for k in order:
        children = [c for c in range(3 * k + 1, 3 * k + 4) if c < count]
        alternatives = []
        for _ in range(2 + rng.below(3)):
            text = word(rng, 1, 3)
            if rng.below(2) == 0:
                text += " " + word(rng, 1, 2)
            if rng.below(4) == 0:
                text += "( " + word(rng, 1, 2) + ")"
            if children:
                text += " " + names[children[rng.below(len(children))]]
            alternatives.append(text)
        out.append("{Define}" + names[k])
        out.append("|".join(alternatives))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
