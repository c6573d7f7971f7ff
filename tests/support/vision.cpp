// Colour appearance for the tests: sRGB decoding, dichromat simulation,
// luminance contrast and CIEDE2000.
#include "vision.h"

#include <algorithm>
#include <cmath>

namespace {

// Takes a colour from sRGB to linear light, optionally through a simulation of colour blindness,
// and then measures it. linearOf comes first, seenBy may follow, and the result goes to luminance
// and contrastRatio or to labOf and deltaE2000. The functions keep no state.
constexpr double kPi = 3.14159265358979323846;

// Rows give the seen red, green and blue from the linear input.
constexpr double kDeutanMatrix[3][3] = {
    {0.367322, 0.860646, -0.227968}, {0.280085, 0.672501, 0.047413}, {-0.011820, 0.042940, 0.968881}};
constexpr double kProtanMatrix[3][3] = {
    {0.152286, 1.052583, -0.204868}, {0.114503, 0.786281, 0.099216}, {-0.003882, -0.048116, 1.051998}};
constexpr double kTritanMatrix[3][3] = {
    {1.255528, -0.076749, -0.178779}, {-0.078411, 0.930809, 0.147602}, {0.004733, 0.691367, 0.303900}};

// D65 white of sRGB in XYZ.
constexpr double kWhiteX = 0.95047, kWhiteY = 1.0, kWhiteZ = 1.08883;

double clamp01(double v)
{
    return std::min(1.0, std::max(0.0, v));
}

// Each row sums to about 1, so greys stay grey. Saturated colours can leave the range: pure blue
// gives the first deutan row -0.227968, which is clamped to 0.
Linear apply(const double (&m)[3][3], Linear c)
{
    return {clamp01(m[0][0] * c.r + m[0][1] * c.g + m[0][2] * c.b),
            clamp01(m[1][0] * c.r + m[1][1] * c.g + m[1][2] * c.b),
            clamp01(m[2][0] * c.r + m[2][1] * c.g + m[2][2] * c.b)};
}

double labCurve(double t)
{
    constexpr double d = 6.0 / 29.0;
    // The straight piece avoids the cube root's endless slope at 0 and meets it at t = d³, where
    // both give 6/29.
    return t > d * d * d ? std::cbrt(t) : t / (3 * d * d) + 4.0 / 29.0;
}

double degrees(double rad)
{
    return rad * 180.0 / kPi;
}
double radians(double deg)
{
    return deg * kPi / 180.0;
}

}  // namespace

const char *viewName(View v)
{
    // Indexed by the enum's value, so the order must match View.
    static const char *const kNames[] = {"normal vision", "deuteranopia", "protanopia", "tritanopia"};
    return kNames[v];
}

double linearOf(double s)
{
    // Expects s in 0..1; palette components must be scaled down first.
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

Linear linearOf(double r, double g, double b)
{
    return {linearOf(r), linearOf(g), linearOf(b)};
}

Linear seenBy(View v, Linear c)
{
    switch (v) {
    case kDeutan:
        return apply(kDeutanMatrix, c);
    case kProtan:
        return apply(kProtanMatrix, c);
    case kTritan:
        return apply(kTritanMatrix, c);
    default:
        return c;
    }
}

double luminance(Linear c)
{
    // Needs linear components. The weights sum to 1, so white gives 1.
    return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}

double contrastRatio(double la, double lb)
{
    // Argument order does not matter. Equal luminances give 1, black on white 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Lab labOf(Linear c)
{
    double x = 0.4124564 * c.r + 0.3575761 * c.g + 0.1804375 * c.b;
    double y = 0.2126729 * c.r + 0.7151522 * c.g + 0.0721750 * c.b;
    double z = 0.0193339 * c.r + 0.1191920 * c.g + 0.9503041 * c.b;
    double fx = labCurve(x / kWhiteX), fy = labCurve(y / kWhiteY), fz = labCurve(z / kWhiteZ);
    // White has all three curves at 1, giving L = 100 and a = b = 0; black has them at 4/29,
    // giving L = 0.
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

double deltaE2000(const Lab &p, const Lab &q)
{
    double c1 = std::hypot(p.a, p.b), c2 = std::hypot(q.a, q.b);
    double cm7 = std::pow((c1 + c2) / 2, 7);
    // Near 0.5 for greyish pairs and near 0 for vivid ones, so a is stretched mainly close to the
    // neutral axis.
    double g = 0.5 * (1 - std::sqrt(cm7 / (cm7 + std::pow(25.0, 7))));
    double a1 = (1 + g) * p.a, a2 = (1 + g) * q.a;
    double cp1 = std::hypot(a1, p.b), cp2 = std::hypot(a2, q.b);
    auto hue = [](double b, double a) {
        if (a == 0 && b == 0)
            return 0.0;
        double h = degrees(std::atan2(b, a));
        return h < 0 ? h + 360 : h;
    };
    double h1 = hue(p.b, a1), h2 = hue(q.b, a2);

    double dL = q.L - p.L, dC = cp2 - cp1, dh = 0;
    // The hue step takes the short way round: from 350 to 10 is -340, turned into 20. A grey has
    // no hue, so its step stays 0.
    if (cp1 * cp2 != 0) {
        dh = h2 - h1;
        if (dh > 180)
            dh -= 360;
        else if (dh < -180)
            dh += 360;
    }
    double dH = 2 * std::sqrt(cp1 * cp2) * std::sin(radians(dh / 2));

    // If either colour is grey its hue is 0, so the plain sum is already the other's hue.
    double lm = (p.L + q.L) / 2, cm = (cp1 + cp2) / 2, hm = h1 + h2;
    if (cp1 * cp2 != 0) {
        if (std::fabs(h1 - h2) <= 180)
            hm = (h1 + h2) / 2;
        else
            hm = h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
    }
    double t = 1 - 0.17 * std::cos(radians(hm - 30)) + 0.24 * std::cos(radians(2 * hm)) +
               0.32 * std::cos(radians(3 * hm + 6)) - 0.20 * std::cos(radians(4 * hm - 63));
    // Largest at a mean hue of 275, in the blues, and fading quickly to both sides; it drives the
    // rotation term rt.
    double dTheta = 30 * std::exp(-std::pow((hm - 275) / 25, 2));
    double cm7p = std::pow(cm, 7);
    double rc = 2 * std::sqrt(cm7p / (cm7p + std::pow(25.0, 7)));
    double l50 = (lm - 50) * (lm - 50);
    double sl = 1 + 0.015 * l50 / std::sqrt(20 + l50);
    double sc = 1 + 0.045 * cm, sh = 1 + 0.015 * cm * t;
    double rt = -std::sin(radians(2 * dTheta)) * rc;
    double vl = dL / sl, vc = dC / sc, vh = dH / sh;
    // The last product ties chroma and hue together and can be negative, unlike the squares.
    return std::sqrt(vl * vl + vc * vc + vh * vh + rt * vc * vh);
}
