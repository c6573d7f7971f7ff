// How a colour looks to a viewer: linear light, luminance contrast, the
// three dichromat views and the CIEDE2000 difference between two colours.
#pragma once

// A colour in linear light, components 0 to 1 (sRGB primaries, D65 white).
struct Linear {
    double r, g, b;
};

// A colour in CIELAB (D65 white).
struct Lab {
    double L, a, b;
};

// Who is looking: normal colour vision, or a full loss of the long (protan),
// middle (deutan) or short (tritan) wavelength cones.
enum View { kNormalView, kDeutan, kProtan, kTritan };
constexpr View kViews[] = {kNormalView, kDeutan, kProtan, kTritan};
const char *viewName(View v);

// An sRGB component (0 to 1, gamma encoded) in linear light.
double linearOf(double srgb);
Linear linearOf(double r, double g, double b);
// The colour as the viewer sees it, by the full-severity dichromat matrices
// of Machado, Oliveira and Fernandes (2009), clamped to the gamut.
Linear seenBy(View v, Linear c);
// Relative luminance, 0 (black) to 1 (white).
double luminance(Linear c);
// Contrast ratio of two luminances, 1 to 21, whichever is brighter.
double contrastRatio(double la, double lb);
Lab labOf(Linear c);
// CIEDE2000 colour difference, with kL = kC = kH = 1.
double deltaE2000(const Lab &x, const Lab &y);
