// The names of the game's data files, which it reads from the current
// directory. The game, the data generator (assets/), the asset tests and the
// benchmarks take them from here, and the build reads the table below for
// the files it writes and installs, for the launcher and for `make sheets`
// (assets/CMakeLists.txt): each name is written once, in this table.
#pragma once

// Every file of the data folder, in this order: the six tile-set sheets
// (keys 1 to 6, play.cpp; the first at start-up; drawn by assets/main.cpp's
// kThemes in this order), the font file, then the sound of each effect cue,
// cue 1 first (deziv1.h names the cues).
constexpr const char *kDataFiles[] = {
    "tazu1.pcx", "tazu2.pcx", "tazu3.pcx", "tazu4.pcx", "tazu5.pcx", "tazu6.pcx",
    "topaz.fon",
    "inicio.raw",     // cue 1: title picture
    "mover.raw",      // cue 2: spawn, move, cycle
    "bajar.raw",      // cue 3: speed-up
    "romper.raw",     // cue 4: runs start to flash
    "gameover.raw",   // cue 5: game over
};
constexpr int kSheetCount = 6, kCueCount = 5;
constexpr int kDataFileCount = sizeof kDataFiles / sizeof kDataFiles[0];
static_assert(kDataFileCount == kSheetCount + 1 + kCueCount, "sheets, font file, cue sounds");

constexpr const char *const *kSheetFiles = kDataFiles;                    // sheet k (1..6) at [k - 1]
constexpr const char *kFontFile = kDataFiles[kSheetCount];
constexpr const char *const *kCueFiles = kDataFiles + kSheetCount + 1;    // cue k (1..5) at [k - 1]

// The score file: read at start-up and rewritten by the game; never shipped.
constexpr const char *kScoreFile = "tazu.pun";
