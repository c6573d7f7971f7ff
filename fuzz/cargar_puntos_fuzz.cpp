// Fuzz target: a score file through cargar_puntos, checked against the file
// layout (five little-endian scores, then six transposed 8-byte names), then
// drawn as the table screen draws it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "datafiles.h"
#include "deziv1.h"
#include "harness.h"
#include "koraxx.h"

constexpr size_t kScoreBytes = 20, kNameBytes = 48, kFileBytes = kScoreBytes + kNameBytes;
constexpr int kRanks = 5;
constexpr int32_t kScratchScore = 0x5C5C5C5C;   // puntos[5] is never in the file

static int home = -1;   // the directory the fuzzer runs in, for its own files

static unsigned char before(size_t i)
{
    return (unsigned char)(i * 29 + 3);
}

// The table as bytes in file order: what it must hold after the load.
static void tableBytes(unsigned char *out)
{
    for (int r = 0; r < kRanks; r++)
        for (int b = 0; b < 4; b++)
            out[4 * r + b] = (unsigned char)((uint32_t)deziv1::puntos[r] >> (8 * b));
    for (size_t i = 0; i < kNameBytes; i++)
        out[kScoreBytes + i] = deziv1::nombres[i];
}

static void fillTable()
{
    unsigned char bytes[kFileBytes];
    for (size_t i = 0; i < kFileBytes; i++)
        bytes[i] = before(i);
    for (int r = 0; r < kRanks; r++)
        deziv1::puntos[r] = (int32_t)(bytes[4 * r] | bytes[4 * r + 1] << 8 | bytes[4 * r + 2] << 16 |
                                      (uint32_t)bytes[4 * r + 3] << 24);
    deziv1::puntos[kRanks] = kScratchScore;
    for (size_t i = 0; i < kNameBytes; i++)
        deziv1::nombres[i] = bytes[kScoreBytes + i];
}

// Each rank's name cells and score, as the table screen lays them out.
static void drawTable()
{
    SmallFrame f(320, 48, 1);
    for (int r = 0; r < kRanks; r++) {
        for (int i = 0; i < 8; i++)
            impri(110 + 8 * i, 8 * r, deziv1::nombres[6 * i + r]);
        printn(194, 8 * r, deziv1::puntos[r]);
    }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    home = open(".", O_RDONLY | O_DIRECTORY);
    if (home < 0) {
        perror(".");
        exit(1);
    }
    FONTX = FONTY = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    writeScratch(kScoreFile, data, size);
    fillTable();
    unsigned char want[kFileBytes];
    tableBytes(want);
    for (size_t i = 0; i < kFileBytes && i < size; i++)
        want[i] = data[i];

    // The file has a fixed name in the current directory.
    if (chdir(scratchDir().c_str()) != 0)
        broken("cannot enter the scratch directory");
    deziv1::cargar_puntos();
    if (fchdir(home) != 0)
        broken("cannot return to the fuzzer's directory");

    unsigned char got[kFileBytes];
    tableBytes(got);
    for (size_t i = 0; i < kFileBytes; i++)
        if (got[i] != want[i])
            broken("the table is not the file's bytes over what it held");
    if (deziv1::puntos[kRanks] != kScratchScore)
        broken("the scratch score was loaded");
    drawTable();
    return 0;
}
