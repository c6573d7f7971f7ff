// The sound of each effect cue, synthesized as unsigned 8-bit mono at 8000 Hz:
// band-limited tones with envelopes and sweeps, and filtered noise.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "assets.h"
#include "loudness.h"

constexpr int kRate = 8000;
constexpr float kNyquist = kRate / 2.0f;
constexpr int kCentre = 128;
// Every cue is scaled to the same loudness as the ear weighs it: an
// A-weighted RMS of -16 dB of full scale. A plain RMS would leave the low
// notes of the game's end several dB softer to the ear than the bright
// blips. Each cue's peaks stay well inside the range (the tests of the
// files check both).
constexpr double kLevelA = -16.0;   // dB(A) of full scale
constexpr int kFadeSamples = 24;    // 3 ms ramps at both ends: no click
constexpr uint32_t kNoiseSeed = 0x2545F491u;

using Wave = std::vector<float>;

static uint32_t noiseSeed;   // the noise generator's state, reset for every run

// How a tone is coloured: its odd harmonics at 1/k (a soft square), or a
// plain sine.
enum Timbre { kSine, kSoftSquare };

struct Note {
    float start, length;   // seconds
    float f0, f1;          // Hz at the start and at the end (exponential glide)
    float amp;
    float attack, decay;   // seconds: linear attack, then exponential decay time
    Timbre timbre;
    float vibrato;         // depth as a fraction of the frequency, at 6 Hz
};

static int samples(float seconds) { return (int)std::lround(seconds * kRate); }

// Attack, decay and a short release that reaches zero at the note's end.
static float envelope(const Note &n, float t)
{
    float a = n.attack > 0 && t < n.attack ? t / n.attack : 1.0f;
    float d = std::exp(-std::max(0.0f, t - n.attack) / n.decay);
    float left = n.length - t;
    float r = left < 0.004f ? std::max(0.0f, left / 0.004f) : 1.0f;
    return a * d * r;
}

static void tone(Wave &w, const Note &n)
{
    int first = samples(n.start), count = samples(n.length);
    if ((int)w.size() < first + count)
        w.resize(first + count, 0.0f);
    double phase = 0;
    for (int i = 0; i < count; i++) {
        float t = (float)i / kRate;
        float f = n.f0 * std::pow(n.f1 / n.f0, t / n.length);
        f *= 1.0f + n.vibrato * std::sin(2.0f * kPi * 6.0f * t);
        phase += f / kRate;
        float s = 0;
        for (int k = 1; k <= (n.timbre == kSine ? 1 : 7); k += 2) {
            if (f * k >= kNyquist * 0.9f)
                break;
            s += std::sin(2.0 * kPiD * k * phase) / k;
        }
        w[first + i] += n.amp * envelope(n, t) * s;
    }
}

// Noise through a one-pole low-pass whose cutoff glides from c0 to c1
// (fractions of the sample rate's reach, 0..1).
static void noise(Wave &w, float start, float length, float amp, float decay, float c0, float c1)
{
    int first = samples(start), count = samples(length);
    if ((int)w.size() < first + count)
        w.resize(first + count, 0.0f);
    float low = 0;
    Note shape = {start, length, 1, 1, amp, 0.002f, decay, kSine, 0};
    for (int i = 0; i < count; i++) {
        noiseSeed = noiseSeed * 1664525u + 1013904223u;
        float white = (float)(noiseSeed >> 8) / (float)(1u << 24) * 2.0f - 1.0f;
        float c = c0 + (c1 - c0) * i / count;
        low += c * (white - low);
        w[first + i] += amp * envelope(shape, (float)i / kRate) * low * 2.0f;
    }
}

// Fades both ends, scales the cue to the common A-weighted level, and
// writes bytes.
static bool writeRaw(const std::string &path, Wave w)
{
    for (size_t i = 0; i < w.size(); i++) {
        size_t fromEnd = w.size() - 1 - i;
        if (i < (size_t)kFadeSamples)
            w[i] *= (float)i / kFadeSamples;
        if (fromEnd < (size_t)kFadeSamples)
            w[i] *= (float)fromEnd / kFadeSamples;
    }
    double rms = aWeightedRms(std::vector<double>(w.begin(), w.end()), kRate);
    double gain = rms > 0 ? std::pow(10.0, kLevelA / 20) / rms * 128 : 0;
    std::vector<unsigned char> out(w.size());
    for (size_t i = 0; i < w.size(); i++)
        out[i] = (unsigned char)std::clamp(kCentre + (int)std::lround(w[i] * gain), 1, 254);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
    return fclose(f) == 0 && ok;
}

// Move: a short bright blip, 60 ms: far below the device's 2048 bytes, so
// the game never waits for it.
static Wave mover()
{
    Wave w;
    tone(w, {0, 0.060f, 1320, 990, 1.0f, 0.001f, 0.018f, kSine, 0});
    tone(w, {0, 0.060f, 2640, 1980, 0.25f, 0.001f, 0.010f, kSine, 0});
    return w;
}

// Speed-up: a falling whoosh of a gliding tone and airy noise, 0.2 s, also
// within the device's queue.
static Wave bajar()
{
    Wave w;
    tone(w, {0, 0.200f, 880, 196, 0.8f, 0.004f, 0.090f, kSoftSquare, 0});
    noise(w, 0, 0.200f, 0.5f, 0.070f, 0.45f, 0.08f);
    return w;
}

// Break, the reward heard most often: a bright rising arpeggio that comes
// home on the high tonic and rings there, each note a bell of a sine and
// its octave, 0.4 s.
static Wave romper()
{
    Wave w;
    const float notes[] = {1046.5f, 1318.5f, 1568.0f, 2093.0f};
    for (int i = 0; i < 4; i++) {
        float start = 0.060f * i, length = 0.400f - start;
        float decay = i < 3 ? 0.060f : 0.120f;
        tone(w, {start, length, notes[i], notes[i], 1.0f, 0.003f, decay, kSine, 0});
        if (notes[i] * 2 < kNyquist * 0.9f)
            tone(w, {start, length, notes[i] * 2, notes[i] * 2, 0.2f, 0.003f, decay / 2, kSine, 0});
    }
    return w;
}

// Start: a rising arpeggio in C and a held high chord with vibrato, 1 s.
static Wave inicio()
{
    Wave w;
    const float arpeggio[] = {523.25f, 659.26f, 783.99f};
    for (int i = 0; i < 3; i++)
        tone(w, {0.12f * i, 0.14f, arpeggio[i], arpeggio[i], 0.6f, 0.004f, 0.10f, kSoftSquare, 0});
    tone(w, {0.36f, 0.64f, 1046.5f, 1046.5f, 0.6f, 0.006f, 0.30f, kSoftSquare, 0.008f});
    tone(w, {0.36f, 0.64f, 783.99f, 783.99f, 0.35f, 0.006f, 0.30f, kSine, 0.008f});
    return w;
}

// Game over: three falling steps and a long last note that sags, 1.1 s.
static Wave gameover()
{
    Wave w;
    const float steps[] = {392.00f, 369.99f, 349.23f};
    for (int i = 0; i < 3; i++)
        tone(w, {0.22f * i, 0.21f, steps[i], steps[i], 0.7f, 0.008f, 0.25f, kSoftSquare, 0});
    tone(w, {0.66f, 0.44f, 329.63f, 293.66f, 0.7f, 0.008f, 0.35f, kSoftSquare, 0.02f});
    return w;
}

struct Effect {
    const char *file;
    Wave (*make)();
};
static const Effect kEffects[] = {
    {kCueFiles[0], inicio},
    {kCueFiles[1], mover},
    {kCueFiles[2], bajar},
    {kCueFiles[3], romper},
    {kCueFiles[4], gameover},
};
static_assert(sizeof kEffects / sizeof kEffects[0] == kCueCount, "a sound for every cue of datafiles.h");

bool writeSounds(const char *dir)
{
    noiseSeed = kNoiseSeed;
    for (const Effect &e : kEffects)
        if (!writeRaw(std::string(dir) + "/" + e.file, e.make()))
            return false;
    return true;
}
