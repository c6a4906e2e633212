// Expansion on several threads at once from one loaded engine: each
// thread's phrases, and where each leaves its thread's generator, are
// those of one thread alone. The grammar takes every path the expander
// has: more names than it keeps per thread, names too long to keep,
// missing rules, quotes, kept and dropped groups, phrases cut at the
// maximum length. (Run under the sanitizer tiers, it also shows that
// nothing is shared that one thread writes.)
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "phrase_engine.h"
#include "random.h"
#include "support.h"

namespace {

std::string Grammar()
{
    CRandom r(2024);
    auto below = [&r](int n) { return r.Draw() % n; };
    const int rules = 6000;
    const std::string longName(70, 'x');
    auto name = [&](int k) {
        std::string n = "[";
        n += k % 7 == 0 ? longName : "r";  // 7 in 8 kept by the expander, 1 in 8 too long to keep
        n += std::to_string(k);
        n += ']';
        return n;
    };
    std::string text = "{SetMaxLength}120\n";
    for (int i = 0; i < 40; ++i)
        text += "go " + name(below(rules)) + " (" + name(below(rules)) + ")<, " + name(below(rules)) + "> \"[q]\"" +
                (i % 9 == 0 ? " [nowhere]" : "") + "\n";
    for (int k = 0; k < rules; ++k) {
        text += "{Define}" + name(k) + "\n";
        for (int n = below(4); n >= 0; --n) {
            text += 'w';
            text += std::to_string(below(100));
            if (below(3) == 0)
                text.append(" ").append(name(below(rules)));
            text += '\n';
        }
    }
    return text;
}

struct CResult {
    std::string phrase;
    std::uint32_t state;  // the thread's generator after the phrase
};

CResult Make(CPhraseEngine& engine, int seed)
{
    std::string phrase = engine.GeneratePhrase(seed, 7);
    return {phrase, GwProcessRandom().State()};
}

}  // namespace

TEST(Concurrency, ThreadsMakeWhatOneThreadMakes)
{
    gw_test::CTempFile file(Grammar());
    CPhraseEngine engine;
    ASSERT_TRUE(engine.LoadPhraseFile(file.Path()));
    ASSERT_TRUE(engine.GetErrors().empty());
    constexpr int kSeeds = 3000, kThreads = 8;
    std::vector<CResult> alone;
    for (int seed = 1; seed <= kSeeds; ++seed)
        alone.push_back(Make(engine, seed));
    bool cut = false, missing = false;
    for (const CResult& r : alone) {
        cut |= r.phrase.find("!!Maximum length exceeded!!") != std::string::npos;
        missing |= r.phrase.find("!!Replace Error!!") != std::string::npos;
    }
    ASSERT_TRUE(cut && missing) << "the grammar no longer reaches every path";

    std::vector<std::vector<CResult>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSeeds; ++i)  // each thread from another place, so that they differ at any moment
                got[t].push_back(Make(engine, 1 + (i + t * kSeeds / kThreads) % kSeeds));
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kSeeds; ++i) {
            const CResult& want = alone[(i + t * kSeeds / kThreads) % kSeeds];
            ASSERT_EQ(got[t][i].phrase, want.phrase) << "thread " << t << ", phrase " << i;
            ASSERT_EQ(got[t][i].state, want.state) << "thread " << t << ", phrase " << i;
        }
    }
}
