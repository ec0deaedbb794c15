// SPDX-License-Identifier: MIT
// The correctly rounded power and cosine against bc's multi-precision arithmetic: the embedded
// constant, arguments whose value lies very near a rounding boundary, edges of the range the
// fade reaches, and a random sample; every precision level gives the same double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fade/bits.h"
#include "fade/extended.h"
#include "fade/fade.h"
#include "fade/rounded_math.h"

namespace {

// bc -l's output lines for a script, unwrapped; empty if bc could not run.
std::vector<std::string> runBc(const std::string& script) {
    char path[] = "/tmp/rounded-math-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    FILE* file = fdopen(fd, "w");
    const bool written = file != nullptr && std::fwrite(script.data(), 1, script.size(), file) == script.size();
    if (file == nullptr || std::fclose(file) != 0 || !written) {
        std::remove(path);
        return {};
    }
    const std::string command = std::string("BC_LINE_LENGTH=0 bc -l ") + path + " < /dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::vector<std::string> lines;
    if (pipe != nullptr) {
        std::string line;
        for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
            if (c != '\n') {
                line += static_cast<char>(c);
                continue;
            }
            lines.push_back(line);
            line.clear();
        }
        if (pclose(pipe) != 0) lines.clear();
    }
    std::remove(path);
    return lines;
}

// A double as an exact bc expression, m/2^k or m*2^k.
std::string exact(double v) {
    int e = 0;
    const double fraction = std::frexp(std::fabs(v), &e);
    const auto m = static_cast<long long>(std::ldexp(fraction, 53));
    const int k = 53 - e;
    char text[64];
    std::snprintf(text, sizeof text, "(%s%lld%s%d)", v < 0 ? "-" : "", m, k >= 0 ? "/2^" : "*2^", k >= 0 ? k : -k);
    return text;
}

enum class Function { Power, Cosine };

struct Case {
    Function function;
    double argument;
    bool hard;  // its value lies within a millionth of a half ulp of a midpoint
};

// The argument the fade forms for frame n of a D-frame span: x = n / D, or the angle n pi' / D.
double fadeArgument(Function function, std::uint32_t n, std::uint32_t D) {
    const ExactDivisor d = makeExactDivisor(D);
    if (function == Function::Power) return doubleRounded(dividedRounded(n, 0, d));
    const Extended pi = extendedOfDouble(kPiApprox);
    const Extended product = roundedWide(multiplyWide(n, pi.significand), pi.exponent);
    return doubleRounded(dividedRounded(product.significand, product.exponent, d));
}

double evaluate(Function function, double argument, int level) {
    return function == Function::Power ? floorPowerFrom(argument, level) : cosineFrom(argument, level);
}

// Arguments found by a search over fade lengths of rates from 8 to 768 kHz, their values within
// 2^-23 ulp of a midpoint at 128 bits; bc confirms how near.
const Case kHardCases[] = {
#include "tests/rounded_math_hard_cases.inc"
};

// For each case, bc's |exact - g| in units of half the gap from g to its neighbour on that side:
// below 1 exactly when g is the nearest double.
std::vector<std::string> halfGapsFromExact(const std::vector<Case>& cases, const std::vector<double>& results) {
    std::string script = "scale=130; k=l(1152921504606847/2^60)\n"
                         "define r(v, g, p, n) { if (v > g) return ((v - g) * 2 / (n - g)); return ((g - v) * 2 / (g - p)); }\n";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const double g = results[i];
        const std::string value = cases[i].function == Function::Power ? "e(x*k)" : "c(x)";
        script += "scale=130; x=" + exact(cases[i].argument) + "; g=" + exact(g) + "; p=" + exact(std::nextafter(g, -2.0)) +
                  "; n=" + exact(std::nextafter(g, 2.0)) + "; scale=60; r(" + value + ", g, p, n)\n";
    }
    return runBc(script);
}

// Checks that every level gives the same double and that it is the nearest; bc's ratios (see
// halfGapsFromExact) go to ratiosOut if given.
void expectNearest(const std::vector<Case>& cases, std::vector<std::string>* ratiosOut = nullptr) {
    std::vector<double> results;
    for (const Case& c : cases) {
        results.push_back(evaluate(c.function, c.argument, 0));
        for (int level = 1; level < kRoundingLevels; ++level) {
            ASSERT_EQ(bitsOfDouble(evaluate(c.function, c.argument, level)), bitsOfDouble(results.back()))
                << "level " << level << " argument " << std::hexfloat << c.argument;
        }
    }
    const std::vector<std::string> ratios = halfGapsFromExact(cases, results);
    ASSERT_EQ(ratios.size(), cases.size()) << "bc did not run (Debian: apt-get install bc)";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string& r = ratios[i];
        const char* name = cases[i].function == Function::Power ? "power" : "cosine";
        EXPECT_TRUE(r == "0" || r[0] == '.') << name << " of " << std::hexfloat << cases[i].argument << " gave "
                                             << results[i] << ", " << r << " half ulps from the exact value";
        if (cases[i].hard) {
            EXPECT_EQ(r.rfind(".999999", 0), 0u) << name << " of " << std::hexfloat << cases[i].argument
                                                 << " is not a hard case: " << r;
        }
    }
    if (ratiosOut != nullptr) *ratiosOut = ratios;
}

TEST(RoundedMath, EmbeddedConstantMatchesBc) {
    const std::vector<std::string> lines = runBc("scale=460; obase=16; -l(1152921504606847/2^60)/256\n");
    ASSERT_EQ(lines.size(), 1u) << "bc did not run (Debian: apt-get install bc)";
    std::string digits = lines[0];
    ASSERT_EQ(digits.substr(0, 2), ".0");
    digits = digits.substr(1);
    ASSERT_GE(digits.size(), 16u * kConstantLimbs);
    for (int i = 0; i < kConstantLimbs; ++i) {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(kLnFloorOver256[i]));
        EXPECT_EQ(std::string(hex), digits.substr(16 * static_cast<std::size_t>(i), 16)) << "limb " << i;
    }
}

TEST(RoundedMath, PowerTableMatchesBc) {
    std::string script = "scale=60; obase=16\n";
    for (int i = 1; i < kPowerSteps; ++i) script += "e(-" + std::to_string(i) + "/256)\n";
    const std::vector<std::string> lines = runBc(script);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kPowerSteps - 1)) << "bc did not run (Debian: apt-get install bc)";
    for (int i = 1; i < kPowerSteps; ++i) {
        std::uint64_t limbs[2];
        powerStep(i, limbs);
        char hex[40];
        std::snprintf(hex, sizeof hex, ".%016llX%016llX", static_cast<unsigned long long>(limbs[0]),
                      static_cast<unsigned long long>(limbs[1]));
        ASSERT_EQ(lines[static_cast<std::size_t>(i - 1)].substr(0, 33), std::string(hex)) << "e^(-" << i << "/256)";
    }
}

TEST(RoundedMath, AngleTableMatchesBc) {
    // Per step: |cos| (after a minus sign when negative) and sin, times 2^64, whole parts in hex.
    const std::vector<std::string> lines = runBc(
        "scale=60\n"
        "define w(v) { auto s; s = scale; scale = 0; v = v / 1; scale = s; return v; }\n"
        "for (j = 0; j < " + std::to_string(kAngleSteps) + "; j++) {\n"
        "  c = c(j / 128); if (c < 0) { print \"-\"; c = -c; }\n"
        "  obase = 16; w(c * 2^64); w(s(j / 128) * 2^64); obase = 10\n"
        "}\n");
    ASSERT_EQ(lines.size(), 2u * kAngleSteps) << "bc did not run (Debian: apt-get install bc)";
    for (int j = 0; j < kAngleSteps; ++j) {
        char cosText[24], sinText[24];
        std::snprintf(cosText, sizeof cosText, "%s%llX", j >= 202 ? "-" : "", static_cast<unsigned long long>(kAngleStepValues[j][0]));
        std::snprintf(sinText, sizeof sinText, "%llX", static_cast<unsigned long long>(kAngleStepValues[j][1]));
        // cos 0 = 1 does not fit a word: the table holds 2^64 - 1.
        const std::string cosExpected = j == 0 ? "FFFFFFFFFFFFFFFF" : lines[2 * static_cast<std::size_t>(j)];
        if (j == 0) {
            EXPECT_EQ(lines[0], "10000000000000000");
        }
        EXPECT_EQ(std::string(cosText), cosExpected) << "cos(" << j << "/128)";
        EXPECT_EQ(std::string(sinText), lines[2 * static_cast<std::size_t>(j) + 1]) << "sin(" << j << "/128)";
    }
}

TEST(RoundedMath, HardCasesRoundToNearest) {
    expectNearest(std::vector<Case>(std::begin(kHardCases), std::end(kHardCases)));
    // The fastest precision's interval is wider than its error bound by more than 2^-23 ulp on
    // each side (about 0.9 of its unit for both functions), so it holds the midpoint near each
    // of these values: that level must give up on every one.
    for (const Case& c : kHardCases) {
        const bool decided = c.function == Function::Power ? floorPowerDecidedAt(c.argument, 0) : cosineDecidedAt(c.argument, 0);
        EXPECT_FALSE(decided) << std::hexfloat << c.argument;
    }
}

// Arguments found by a search over fade lengths as for the hard cases, among those the fastest
// precision gives up on, their values within 2^-11 ulp of a midpoint: bc confirms how near.
const Case kNearCases[] = {
#include "tests/rounded_math_near_cases.inc"
};

TEST(RoundedMath, NearCasesOfTheFastestPrecisionRoundToNearest) {
    const std::vector<Case> cases(std::begin(kNearCases), std::end(kNearCases));
    std::vector<std::string> ratios;
    expectNearest(cases, &ratios);
    ASSERT_EQ(ratios.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_GE(std::strtod(ratios[i].c_str(), nullptr), 1 - 0x1p-10) << std::hexfloat << cases[i].argument << " is not near a midpoint";
    }
}

TEST(RoundedMath, SeamsOfTheFastestPrecisionRoundToNearest) {
    std::vector<Case> cases;
    const auto withNeighbours = [&cases](Function f, double v) {
        for (const double a : {std::nextafter(v, 0.0), v, std::nextafter(v, 4.0)}) cases.push_back({f, a, false});
    };
    // Its table's angles j/128 (the remainder 0 and just below 1/128), on both sides of pi/2 and
    // at the last step; where the remainder stops being exact (2^-19); tiny angles whose cosine
    // lies about 1 - 2^-54, the midpoint below 1.
    for (const int j : {1, 2, 3, 64, 100, 201, 202, 300, 402}) withNeighbours(Function::Cosine, j / 128.0);
    for (const double a : {0x1p-19, 0x1p-26, 0x1.6a09e667f3bcdp-27, 0x1p-27, 0x1p-30}) withNeighbours(Function::Cosine, a);
    // The power: where its reduction changes form (x = 2^-14) and where t = -x ln(b) crosses a
    // table step i/256, the first normalized entries' edge (i = 177, 178) and the last step.
    withNeighbours(Function::Power, 0x1p-14);
    for (const int i : {1, 177, 178, 1000, 1768}) withNeighbours(Function::Power, i / (256 * 6.907755278982137));
    expectNearest(cases);
}

TEST(RoundedMath, EdgesOfTheFadesRangeRoundToNearest) {
    const std::uint32_t longest = 30 * 768000;
    std::vector<Case> cases;
    for (const Function f : {Function::Power, Function::Cosine}) {
        for (const std::uint32_t D : {2u, 3u, 44100u, longest}) {
            for (const std::uint32_t n : {1u, D / 2, D - 1}) cases.push_back({f, fadeArgument(f, n, D), false});
        }
    }
    // Angles about pi/2, where the cosine is smallest, and the largest double below pi.
    const double halfPi = 1.5707963267948966;
    for (const double a : {halfPi, std::nextafter(halfPi, 0.0), std::nextafter(halfPi, 2.0), 3.141592653589793, 0x1p-40})
        cases.push_back({Function::Cosine, a, false});
    cases.push_back({Function::Power, 0x1p-40, false});
    for (int level = 0; level < kRoundingLevels; ++level) {  // exactly 1, outside the fixed-point range
        EXPECT_EQ(floorPowerFrom(0.0, level), 1.0);
        EXPECT_EQ(cosineFrom(0.0, level), 1.0);
    }
    cases.push_back({Function::Power, std::nextafter(1.0, 0.0), false});
    expectNearest(cases);
}

TEST(RoundedMath, FastestPrecisionAgreesWithTheNextOnManyArguments) {
    // The 128-bit level, checked against bc above, as the reference for a sample too large for
    // bc: any argument where the fastest level decides wrongly differs here.
    std::mt19937_64 random(64);
    for (const Function f : {Function::Power, Function::Cosine}) {
        int differing = 0;
        for (int i = 0; i < (1 << 19); ++i) {
            double a = 0;
            if (i % 2 == 0) {  // as a fade of any rate up to 768 kHz forms it
                const auto D = static_cast<std::uint32_t>((8000 + random() % 760001) * (1 + random() % 30));
                a = fadeArgument(f, static_cast<std::uint32_t>(1 + random() % (D - 1)), D);
            } else {  // any double of the range, every binade alike
                const double x = std::ldexp(1.0 + std::ldexp(static_cast<double>(random() >> 11), -53), -static_cast<int>(random() % 40));
                a = f == Function::Power ? x / 2 : x * 1.5707963267948966;
            }
            if (bitsOfDouble(evaluate(f, a, 0)) != bitsOfDouble(evaluate(f, a, 1)) && ++differing <= 5) {
                ADD_FAILURE() << (f == Function::Power ? "power" : "cosine") << " of " << std::hexfloat << a << ": levels 0 and 1 differ";
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

TEST(RoundedMath, RandomArgumentsRoundToNearest) {
    std::mt19937_64 random(30);
    std::vector<Case> cases;
    for (int i = 0; i < 2000; ++i) {
        const Function f = i % 2 == 0 ? Function::Power : Function::Cosine;
        if (i % 4 < 2) {  // as a fade of any rate up to 768 kHz forms it
            const auto D = static_cast<std::uint32_t>((8000 + random() % 760001) * (1 + random() % 30));
            cases.push_back({f, fadeArgument(f, static_cast<std::uint32_t>(1 + random() % (D - 1)), D), false});
        } else {  // any double of the range, every binade alike
            const double x = std::ldexp(1.0 + std::ldexp(static_cast<double>(random() >> 11), -53), -static_cast<int>(random() % 31));
            cases.push_back({f, f == Function::Power ? x / 2 : x * 1.5707963267948966, false});
        }
    }
    std::vector<std::string> ratios;
    expectNearest(cases, &ratios);
    // The fastest precision decides every value a quarter of a half ulp or more from a midpoint:
    // its interval spans under 0.04 half ulps for the power, and under 0.1 for the cosine from
    // |cos| = 2^-5 on; ends in two binades give up, so powers of two are left out.
    ASSERT_EQ(ratios.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Function f = cases[i].function;
        const double g = evaluate(f, cases[i].argument, kRoundingLevels - 1);
        int e = 0;
        const bool powerOfTwo = std::frexp(std::fabs(g), &e) == 0.5;
        if (std::strtod(ratios[i].c_str(), nullptr) > 0.75 || powerOfTwo || (f == Function::Cosine && std::fabs(g) < 0x1p-5)) continue;
        const bool decided = f == Function::Power ? floorPowerDecidedAt(cases[i].argument, 0) : cosineDecidedAt(cases[i].argument, 0);
        EXPECT_TRUE(decided) << (f == Function::Power ? "power" : "cosine") << " of " << std::hexfloat << cases[i].argument;
    }
}

}  // namespace
