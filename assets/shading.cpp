// Shapes as masks, and their shading with a handful of inks: bevels, domes
// and faceted cuts, all lit from the top left.
#include <algorithm>
#include <cmath>

#include "assets.h"

// Light from the top left and slightly in front; a flat top is lit at its z.
constexpr float kLightX = -0.48f, kLightY = -0.62f, kLightZ = 0.62f;
// Light levels that separate shadow, body and light.
constexpr float kShadowBelow = 0.38f;
// Surfaces are judged by their dot product with the light, whose length is almost exactly 1. A
// flat top has normal (0, 0, 1) and scores 0.62, between 0.38 and this level, so it gets the body
// ink.
constexpr float kLightFrom = 0.74f;
constexpr int kMaxDistance = 24;    // farther than this from an edge counts as this far
constexpr float kFacetSlope = 1.0f;
constexpr float kFacetTwist = 0.38f;  // radians between the two halves of a facet
// A facet's light peaks near 0.99, and it passes this level only when its turned normal points
// within about 23 degrees of the light.
constexpr float kFacetGloss = 0.95f;  // only the facets facing the light glint
// Ordered dither that softens the bands of a dome.
constexpr float kDitherAmount = 0.07f;
static const float kBayer[4][4] = {
    {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Even-odd test: each edge crossed to the right of the point flips the answer. Comparing y with >
// on one side only counts a shared corner once and skips horizontal edges, which would otherwise
// divide by zero. An empty polygon contains nothing.
static bool inPolygon(const std::vector<Pt> &poly, float px, float py)
{
    bool inside = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const Pt &a = poly[i], &b = poly[j];
        if ((a.y > py) != (b.y > py) && px < (b.x - a.x) * (py - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside;
}

// Projects the point onto the line and clamps to the ends, which is what rounds a capsule's tips.
// A segment of no length is treated as a point.
static float segmentDistance(float px, float py, float x0, float y0, float x1, float y1)
{
    float dx = x1 - x0, dy = y1 - y0;
    float len = dx * dx + dy * dy;
    float t = len > 0 ? ((px - x0) * dx + (py - y0) * dy) / len : 0;
    t = std::clamp(t, 0.0f, 1.0f);
    float ex = x0 + t * dx - px, ey = y0 + t * dy - py;
    return std::sqrt(ex * ex + ey * ey);
}

// Tests pixel centres, converted to design units by the shape's scale. Pixels outside the figure
// are left alone, so successive calls build a union, and a call with on = false cuts a hole.
template <typename Inside>
static void rasterize(Shape &k, bool on, Inside inside)
{
    for (int y = 0; y < k.h; y++)
        for (int x = 0; x < k.w; x++)
            if (inside((x + 0.5f) * k.scale, (y + 0.5f) * k.scale))
                k.set(x, y, on);
}

void addCircle(Shape &k, float cx, float cy, float r, bool on)
{
    addEllipse(k, cx, cy, r, r, on);
}

void addEllipse(Shape &k, float cx, float cy, float rx, float ry, bool on)
{
    rasterize(k, on, [&](float px, float py) {
        float u = (px - cx) / rx, v = (py - cy) / ry;
        return u * u + v * v <= 1.0f;
    });
}

void addPolygon(Shape &k, const std::vector<Pt> &poly, bool on)
{
    rasterize(k, on, [&](float px, float py) { return inPolygon(poly, px, py); });
}

void addRoundRect(Shape &k, float x0, float y0, float x1, float y1, float r, bool on)
{
    rasterize(k, on, [&](float px, float py) {
        if (px < x0 || px > x1 || py < y0 || py > y1)
            return false;
        // The nearest point of the rectangle shrunk by r; only near a corner does it differ from
        // the pixel in both axes. The radius must not exceed half the shorter side, or the clamp
        // bounds cross. With r = 0 every point within the sides passes.
        float cx = std::clamp(px, x0 + r, x1 - r), cy = std::clamp(py, y0 + r, y1 - r);
        float dx = px - cx, dy = py - cy;
        return dx * dx + dy * dy <= r * r;
    });
}

void addCapsule(Shape &k, float x0, float y0, float x1, float y1, float r, bool on)
{
    rasterize(k, on, [&](float px, float py) { return segmentDistance(px, py, x0, y0, x1, y1) <= r; });
}

// The offset is in pixels of k and neither scale is applied. Unset pixels of the other mask change
// nothing.
void addMask(Shape &k, const Shape &other, int dx, int dy, bool on)
{
    for (int y = 0; y < other.h; y++)
        for (int x = 0; x < other.w; x++)
            if (other.at(x, y))
                k.set(x + dx, y + dy, on);
}

// Gives 2n corners, outer and inner radius in turn, starting with an outer one at angle a0. As y
// grows downwards, a0 = -pi/2 points the first tip up.
std::vector<Pt> starPoints(float cx, float cy, int n, float ro, float ri, float a0)
{
    std::vector<Pt> p;
    for (int i = 0; i < 2 * n; i++) {
        float a = a0 + kPi * i / n;
        float r = (i % 2) ? ri : ro;
        p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return p;
}

std::vector<Pt> ngonPoints(float cx, float cy, int n, float r, float a0)
{
    std::vector<Pt> p;
    for (int i = 0; i < n; i++) {
        float a = a0 + 2.0f * kPi * i / n;
        p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return p;
}

// Distance of every inside pixel to the nearest outside one (the frame
// around the mask counts as outside); 0 outside.
static std::vector<float> distances(const Shape &k)
{
    std::vector<float> d((size_t)k.w * k.h, 0.0f);
    for (int y = 0; y < k.h; y++)
        for (int x = 0; x < k.w; x++) {
            if (!k.at(x, y))
                continue;
            float best = kMaxDistance;
            for (int dy = -kMaxDistance; dy <= kMaxDistance; dy++) {
                // A row already this far away cannot hold a nearer outside pixel, so skipping it
                // saves most of the search for pixels close to an edge.
                if (std::fabs((float)dy) >= best)
                    continue;
                for (int dx = -kMaxDistance; dx <= kMaxDistance; dx++) {
                    if (k.at(x + dx, y + dy))
                        continue;
                    float e = std::sqrt((float)(dx * dx + dy * dy));
                    best = std::min(best, e);
                }
            }
            d[(size_t)y * k.w + x] = best;
        }
    return d;
}

// The light that falls on a surface of normal (nx, ny, 1) before normalising.
static float lightOn(float nx, float ny, float nz)
{
    // Both callers pass nz = 1, so the length is at least 1 and the division is always defined.
    float len = std::sqrt(nx * nx + ny * ny + nz * nz);
    return (nx * kLightX + ny * kLightY + nz * kLightZ) / len;
}

// The tests run from brightest to darkest, so gloss takes precedence over the light band. Ink 0 is
// never returned: it is kept for outlines.
static int inkFor(float v, const Ramp &ramp, float gloss)
{
    if (v >= gloss)
        return ramp.ink[4];
    if (v >= kLightFrom)
        return ramp.ink[3];
    if (v >= kShadowBelow)
        return ramp.ink[2];
    return ramp.ink[1];
}

void shadeMask(const Shape &k, int ox, int oy, const Ramp &ramp, const Look &look)
{
    std::vector<float> d = distances(k);
    // Starting at 1 keeps the dome's division valid even for an empty mask.
    float top = 1.0f;
    for (float e : d)
        top = std::max(top, e);
    std::vector<float> h(d.size(), 0.0f);
    for (size_t i = 0; i < d.size(); i++) {
        if (d[i] <= 0)
            continue;
        if (look.dome) {
            // A quarter-circle profile, steep at the rim and level at the deepest pixel. With top
            // = 10, a pixel at distance 2 has u = 0.8 and height 6, and one at distance 10 has
            // height 10.
            float u = 1.0f - std::min(d[i], top) / top;
            h[i] = top * std::sqrt(std::max(0.0f, 1.0f - u * u));
        } else {
            // Rises one unit per pixel up to the bevel width, then stays level, which leaves a
            // flat top in the body ink.
            h[i] = std::min(d[i], look.bevel);
        }
    }
    // Outside pixels have height 0, so the slopes below need no special case at the border and
    // fall away towards it.
    auto height = [&](int x, int y) {
        return k.at(x, y) ? h[(size_t)y * k.w + x] : 0.0f;
    };
    for (int y = 0; y < k.h; y++)
        for (int x = 0; x < k.w; x++) {
            if (!k.at(x, y))
                continue;
            float dist = d[(size_t)y * k.w + x];
            // Edge pixels have distance 1, and those touching the outside only at a corner 1.41.
            // The limit of 1.5 takes both, so the outline has no diagonal gaps.
            if (look.outline && dist < 1.5f) {
                put(ox + x, oy + y, ramp.ink[0]);
                continue;
            }
            float hx = (height(x + 1, y) - height(x - 1, y)) / 2;
            float hy = (height(x, y + 1) - height(x, y - 1)) / 2;
            // The normal leans against the slope. A left bevel rising 1 per pixel scores (0.48 +
            // 0.62) / 1.41 = 0.78, above the light level; the matching right bevel scores 0.10 and
            // falls in shadow.
            float v = lightOn(-hx, -hy, 1.0f);
            // Shifts the light by about 0.033 either way. The pattern follows sheet coordinates,
            // not the mask's, so it stays aligned between neighbouring shapes.
            if (look.dome)
                v += (kBayer[(oy + y) & 3][(ox + x) & 3] / 16.0f - 0.47f) * kDitherAmount;
            put(ox + x, oy + y, inkFor(v, ramp, look.gloss));
        }
}

void fillMask(const Shape &k, int ox, int oy, int index)
{
    for (int y = 0; y < k.h; y++)
        for (int x = 0; x < k.w; x++)
            if (k.at(x, y))
                put(ox + x, oy + y, index);
}

// Inside means the three side tests do not disagree in sign, so either winding works. Points on an
// edge count as inside, which leaves no seam between adjoining facets.
static bool inTriangle(Pt p, Pt a, Pt b, Pt c)
{
    auto side = [](Pt p, Pt a, Pt b) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); };
    float s1 = side(p, a, b), s2 = side(p, b, c), s3 = side(p, c, a);
    bool neg = s1 < 0 || s2 < 0 || s3 < 0, pos = s1 > 0 || s2 > 0 || s3 > 0;
    return !(neg && pos);
}

// Splits the polygon into a fan of triangles around c, so c must see every edge directly. The
// light is worked out per pixel from the edge its triangle stands on.
void shadeFacets(const std::vector<Pt> &poly, Pt c, float table, int ox, int oy, const Ramp &ramp)
{
    int n = (int)poly.size();
    float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
    for (const Pt &p : poly) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    std::vector<Pt> inner;
    for (const Pt &p : poly)
        inner.push_back({c.x + (p.x - c.x) * table, c.y + (p.y - c.y) * table});
    // The mask starts at the origin, not at the polygon's corner, so its pixels and the points
    // share coordinates without a shift.
    int w = (int)std::ceil(maxX) + 1, h = (int)std::ceil(maxY) + 1;
    Shape shape(w, h);
    addPolygon(shape, poly);
    std::vector<float> d = distances(shape);
    for (int y = (int)minY; y < h; y++)
        for (int x = (int)minX; x < w; x++) {
            if (!shape.at(x, y))
                continue;
            if (d[(size_t)y * w + x] < 1.5f) {
                put(ox + x, oy + y, ramp.ink[0]);
                continue;
            }
            Pt p = {x + 0.5f, y + 0.5f};
            float v = kLightZ;   // the table is flat
            if (!inPolygon(inner, p.x, p.y)) {
                for (int i = 0; i < n; i++) {
                    Pt a = poly[i], b = poly[(i + 1) % n];
                    if (!inTriangle(p, c, a, b))
                        continue;
                    // Outward normal of the edge, turned a little towards the
                    // corner nearer to p, so each facet shows two planes.
                    float ex = b.x - a.x, ey = b.y - a.y;
                    float len = std::sqrt(ex * ex + ey * ey);
                    float nx = ey / len, ny = -ex / len;
                    Pt m = {(a.x + b.x) / 2, (a.y + b.y) / 2};
                    // Flips a normal that points towards c, so the corners may be listed in either
                    // direction.
                    if (nx * (m.x - c.x) + ny * (m.y - c.y) < 0)
                        nx = -nx, ny = -ny;
                    // The sign tells on which side of the line from c to the edge's middle the
                    // pixel lies, and the twist turns the normal towards that same side.
                    float cross = (m.x - c.x) * (p.y - c.y) - (m.y - c.y) * (p.x - c.x);
                    float t = cross > 0 ? kFacetTwist : -kFacetTwist;
                    float rx = nx * std::cos(t) - ny * std::sin(t);
                    float ry = nx * std::sin(t) + ny * std::cos(t);
                    v = lightOn(rx * kFacetSlope, ry * kFacetSlope, 1.0f);
                    break;
                }
            }
            put(ox + x, oy + y, inkFor(v, ramp, kFacetGloss));
        }
}

// A plus sign with arms of r pixels; r = 0 leaves just the centre.
void sparkle(int x, int y, int r, int index)
{
    put(x, y, index);
    for (int i = 1; i <= r; i++) {
        put(x - i, y, index);
        put(x + i, y, index);
        put(x, y - i, index);
        put(x, y + i, index);
    }
}
