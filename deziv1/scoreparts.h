// What the score table's two halves share: the file's layout, the table
// in memory and its one rule of entry (scores.cpp), and the way entries
// reach the file (scorefile.cpp).
#pragma once

#include <cstdint>

namespace deziv1 {

constexpr int kRanks = 5;
constexpr int kSlots = 6;          // the five ranks and the scratch slot
constexpr int kScratch = 5;
constexpr int kNameChars = 8;
constexpr int kScoreBytes = kRanks * 4;
constexpr int kNameBytes = kSlots * kNameChars;
constexpr int kFileBytes = kScoreBytes + kNameBytes;
static_assert(kFileBytes == 68, "score file layout");
extern const char *const kWriteError;   // "Error archivo MAX.PUN"

// nameChar: character i of slot r, stored transposed at byte 6 * i + r.
unsigned char &nameChar(int slot, int i);
// encodeScores, decodeScores: ranks 1 to 5, little-endian whatever the machine.
void encodeScores(unsigned char *bytes);
void decodeScores(const unsigned char *bytes);
// moveUp: one pass from the bottom pair up, moving the entry at rank 5 to its place.
void moveUp();

// noteEntry: the entry in slot `slot`, just entered, is to be saved.
void noteEntry(int slot);
// noteFileTable: the table in memory is the file's, unless a save of this
// run failed since it loaded.
void noteFileTable();
// saveEntries: every entry waiting, merged into the file; see guardar_puntos.
bool saveEntries(void (*waiting)(bool shown));

}  // namespace deziv1
