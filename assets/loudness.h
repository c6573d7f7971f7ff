// The loudness of a cue as the ear weighs it: the A-weighting curve and a
// sound's A-weighted RMS. The generator scales every cue by it, and the
// tests that measure the cue files use the same code, checked there
// against the curve's published table.
#pragma once

#include <vector>

// aWeightPower: the A-weighting of IEC 61672-1 at f Hz as a power gain, 1
// at 1 kHz (its level in dB is 10 log10 of it).
double aWeightPower(double f);
// aWeightedRms: the A-weighted RMS of samples taken at rate Hz, full scale
// 1, from their spectrum over their own length; 0 for no samples.
double aWeightedRms(const std::vector<double> &samples, int rate);
