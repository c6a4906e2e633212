#include "random.h"

CRandom& GwProcessRandom()
{
    static CRandom s_random;
    return s_random;
}

void GwSrand(std::uint32_t seed) { GwProcessRandom().Seed(seed); }
int GwRand() { return GwProcessRandom().Draw(); }
