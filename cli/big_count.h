// A count of derivations: a whole number of any size, exact while it has
// at most kMostDigits digits and the work spent on counts stays within
// its budget; past that, only its order of magnitude is kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CBigCount {
public:
    static constexpr std::size_t kMostDigits = 100000;

    // Limb operations all counts of one grammar may spend: a file built to
    // make huge counts must not keep the tool busy for minutes.
    struct CBudget {
        std::uint64_t m_nLeft = std::uint64_t{4} << 30;
    };

    explicit CBigCount(std::uint32_t value = 0);

    void Add(const CBigCount& other, CBudget& budget);
    void Multiply(const CBigCount& other, CBudget& budget);

    bool IsExact() const { return m_bExact; }
    // The digits in full, or "about 10^N" once the count is no longer exact.
    std::string ToString() const;

private:
    static constexpr std::uint32_t kBase = 1000000000;  // nine digits a limb
    double Log10() const;
    void MakeInexact(double log10);

    std::vector<std::uint32_t> m_arrLimbs;  // least significant first; empty for 0
    bool m_bExact = true;
    double m_nLog10 = 0;  // when not exact
};
