// The A-weighting curve and the A-weighted RMS of a sound, from its spectrum.
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "loudness.h"

constexpr double kPi = 3.14159265358979;
constexpr double kF1 = 20.6, kF2 = 107.7, kF3 = 737.9, kF4 = 12194.0;   // the curve's poles, Hz
constexpr double kGainAt1k = 2.0;                                        // dB that bring 1 kHz to 0

// In-place radix-2 transform; the length is a power of two.
static void transform(std::vector<std::complex<double>> &x)
{
    size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        std::complex<double> step = std::polar(1.0, -2 * kPi / (double)len);
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> u = 1;
            for (size_t k = 0; k < len / 2; k++, u *= step) {
                std::complex<double> a = x[i + k], b = x[i + k + len / 2] * u;
                x[i + k] = a + b, x[i + k + len / 2] = a - b;
            }
        }
    }
}

double aWeightPower(double f)
{
    double f2 = f * f;
    double ra = kF4 * kF4 * f2 * f2 /
                ((f2 + kF1 * kF1) * std::sqrt((f2 + kF2 * kF2) * (f2 + kF3 * kF3)) * (f2 + kF4 * kF4));
    return ra * ra * std::pow(10.0, kGainAt1k / 10);
}

// The cues are far shorter than the blocks a gated loudness meter
// integrates over, hence the whole sound's spectrum (Parseval).
double aWeightedRms(const std::vector<double> &samples, int rate)
{
    if (samples.empty())
        return 0;
    size_t n = 1;
    while (n < samples.size())
        n <<= 1;
    std::vector<std::complex<double>> x(n, 0.0);
    for (size_t i = 0; i < samples.size(); i++)
        x[i] = samples[i];
    transform(x);
    double power = 0;
    for (size_t k = 1; k < n; k++)
        power += std::norm(x[k]) * aWeightPower((double)std::min(k, n - k) * rate / n);
    return std::sqrt(power / n / samples.size());
}
