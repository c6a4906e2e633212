/*
 * Counts exactly on limbs of nine decimal digits and falls back to a lone base-10 logarithm when a
 * result could grow too long or the shared budget runs short. Add and Multiply change the count in
 * place and charge the caller's budget before they touch a limb. An inexact operand makes the
 * result inexact, except that an exact 0 as a factor gives an exact 0. The maths library is
 * reached through Math, and only when a logarithm is needed.
 */
#include "big_count.h"

#if !defined(GW_LIBM_LINKED)
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {
// Rounded down: 100000 / 9 gives 11111 limbs, or 99,999 digits, which stays within kMostDigits.
constexpr std::size_t kMostLimbs = CBigCount::kMostDigits / 9;

struct CMath {
    double (*m_pLog10)(double) = nullptr;
    double (*m_pPow)(double, double) = nullptr;
};

#if defined(GW_LIBM_LINKED)
// Linked into the static tool, libm costs its start nothing.
const CMath& Math()
{
    static constexpr CMath math{[](double x) { return std::log10(x); },
                                [](double x, double y) { return std::pow(x, y); }};
    return math;
}
#else
// libm is loaded the first time a count outgrows its exact digits, not
// linked: mapping and binding it would cost every start of the tool some
// 0.1 ms, for the rare --stats run on a grammar of astronomical counts.
// The functions are libm's own, so the magnitudes are the same to the bit.
CMath LoadMath()
{
    void* libm = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);  // kept until exit
    CMath math;
    if (libm) {
        math.m_pLog10 = reinterpret_cast<double (*)(double)>(dlsym(libm, "log10"));
        math.m_pPow = reinterpret_cast<double (*)(double, double)>(dlsym(libm, "pow"));
    }
    // The pointers stay null after a failed dlopen too, so one test covers a missing library and a
    // missing function.
    if (!math.m_pLog10 || !math.m_pPow) {
        const char* why = dlerror();
        throw std::runtime_error(std::string("cannot load the maths library libm.so.6: ") +
                                 (why ? why : "log10 or pow missing"));
    }
    return math;
}

const CMath& Math()
{
    // Loaded once, by the first caller. If LoadMath throws, the static stays uninitialised and the
    // next call tries again.
    static const CMath math = LoadMath();
    return math;
}
#endif
}  // namespace

CBigCount::CBigCount(std::uint32_t value)
{
    // 0 leaves no limbs, which is how an exact zero is recognised elsewhere; 4294967295 becomes
    // 294967295 and 4.
    for (; value; value /= kBase)
        m_arrLimbs.push_back(value % kBase);
}

double CBigCount::Log10() const
{
    if (!m_bExact)
        return m_nLog10;
    if (m_arrLimbs.empty())
        return -INFINITY;
    const std::size_t n = m_arrLimbs.size();
    // The two highest limbs give at least ten significant digits. For 2000000005, top is
    // 2.000000005 and the result about 0.30103 + 9.
    double top = m_arrLimbs[n - 1];
    if (n > 1)
        top += m_arrLimbs[n - 2] / double{kBase};
    return Math().m_pLog10(top) + 9.0 * static_cast<double>(n - 1);
}

void CBigCount::MakeInexact(double log10)
{
    m_bExact = false;
    m_nLog10 = log10;
    m_arrLimbs.clear();
    m_arrLimbs.shrink_to_fit();
}

void CBigCount::Add(const CBigCount& other, CBudget& budget)
{
    const std::size_t n = std::max(m_arrLimbs.size(), other.m_arrLimbs.size());
    // The extra limb leaves room for a final carry. The budget is unsigned, so it is compared
    // before the subtraction, which would otherwise wrap.
    if (!m_bExact || !other.m_bExact || n + 1 > kMostLimbs || budget.m_nLeft < n) {
        const double a = Log10(), b = other.Log10();
        const double high = std::max(a, b), low = std::min(a, b);
        const CMath& math = Math();
        // log10(10^a + 10^b) without forming either power: two counts of 10^200000 give 200000 +
        // log10(2). The exponent is never above 0, so pow cannot overflow.
        MakeInexact(high + math.m_pLog10(1 + math.m_pPow(10.0, low - high)));
        return;
    }
    budget.m_nLeft -= n;
    m_arrLimbs.resize(n, 0);
    std::uint32_t carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t sum = std::uint64_t{m_arrLimbs[i]} + carry + (i < other.m_arrLimbs.size() ? other.m_arrLimbs[i] : 0);
        carry = sum >= kBase;
        m_arrLimbs[i] = static_cast<std::uint32_t>(sum - (carry ? kBase : 0));
    }
    if (carry)
        m_arrLimbs.push_back(carry);
}

void CBigCount::Multiply(const CBigCount& other, CBudget& budget)
{
    // Tested first, because a zero has no finite logarithm to add and must also absorb an inexact
    // factor.
    if ((m_bExact && m_arrLimbs.empty()) || (other.m_bExact && other.m_arrLimbs.empty())) {
        *this = CBigCount(0);
        return;
    }
    const std::size_t a = m_arrLimbs.size(), b = other.m_arrLimbs.size();
    const std::uint64_t work = std::uint64_t{a} * b;
    if (!m_bExact || !other.m_bExact || a + b > kMostLimbs || budget.m_nLeft < work) {
        MakeInexact(Log10() + other.Log10());
        return;
    }
    budget.m_nLeft -= work;
    std::vector<std::uint64_t> product(a + b, 0);
    for (std::size_t i = 0; i < a; ++i) {
        std::uint64_t carry = 0;
        for (std::size_t j = 0; j < b; ++j) {
            // At most 10^18 - 1, even with all four terms at 999999999, so it fits 64 bits and the
            // carry stays below kBase.
            const std::uint64_t t = product[i + j] + std::uint64_t{m_arrLimbs[i]} * other.m_arrLimbs[j] + carry;
            product[i + j] = t % kBase;
            carry = t / kBase;
        }
        // No earlier row has reached limb i + b, so the carry lands on a 0 and the loop ends after
        // one pass.
        for (std::size_t k = i + b; carry; ++k) {
            const std::uint64_t t = product[k] + carry;
            product[k] = t % kBase;
            carry = t / kBase;
        }
    }
    // The product may need one limb less than a + b. A zero left on top would be printed as a
    // leading 0.
    while (!product.empty() && product.back() == 0)
        product.pop_back();
    m_arrLimbs.assign(product.begin(), product.end());
}

std::string CBigCount::ToString() const
{
    if (!m_bExact) {
        char text[64];
        std::snprintf(text, sizeof text, "about 10^%.0f (too many digits to count exactly)", std::floor(m_nLog10));
        return text;
    }
    if (m_arrLimbs.empty())
        return "0";
    // Only the top limb goes unpadded: limbs 5 and 2 print as "2" and "000000005".
    std::string out = std::to_string(m_arrLimbs.back());
    for (std::size_t i = m_arrLimbs.size() - 1; i-- > 0;) {
        char limb[16];
        std::snprintf(limb, sizeof limb, "%09u", m_arrLimbs[i]);
        out += limb;
    }
    return out;
}
