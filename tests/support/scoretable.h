// Score tables for the tests: five ranked entries, and the 68 bytes of the
// score file that holds them (five little-endian scores, then character i of
// each of the six 8-character name slots, slot 5 the scratch slot).
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct Entry {
    const char *name;
    int32_t score;
};
using Table = std::array<Entry, 5>;

extern const Table kFive;    // ana 500, bea 400, carla 300, dora 200, eva 100
extern const Table kEmpty;   // five empty names with score 0

// A name as its 8-character slot holds it.
std::string slotOf(const char *name);

// The 68 bytes of the score file for a table and what its scratch slot holds.
std::string fileOf(const Table &t, const char *scratch = "");
