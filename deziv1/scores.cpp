// The table of the five best scores: the score file and the merge of new
// entries into it, the name-entry screen of a new entry and the table
// screen shown after every game.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "datafiles.h"
#include "deziv1.h"
#include "koraxx.h"

namespace deziv1 {

constexpr int kRanks = 5;
constexpr int kSlots = 6;          // the five ranks and the scratch slot
constexpr int kScratch = 5;
constexpr int kNameChars = 8;
constexpr int kScoreBytes = kRanks * 4;
constexpr int kNameBytes = kSlots * kNameChars;
constexpr int kFileBytes = kScoreBytes + kNameBytes;
static_assert(kFileBytes == 68, "score file layout");

// Default palette entries (paleta).
constexpr int kBlack = 0, kWhite = 1, kCyan = 2, kBlue = 4, kYellow = 5, kRed = 7;

struct Rect {
    int x1, y1, x2, y2;
};

// Name-entry screen.
constexpr Rect kLowerPanel = {3, 96, 317, 150};
constexpr Rect kUpperPanel = {3, 10, 317, 50};
constexpr Rect kEntryFrame = {3, 10, 317, 150};
constexpr const char *kCongrats = "ESTAS ENTRE LOS CINCO PRIMEROS";
constexpr int kCongratsX = 32, kCongratsY = 24;
constexpr const char *kAskName = "ESCRIBE TU NOMBRE ";
constexpr int kAskNameX = 70, kAskNameY = 40;
constexpr const char *kPrompt = ">";
constexpr int kPromptX = 90, kPromptY = 75;
constexpr const char *kWriteError = "Error archivo MAX.PUN";
constexpr int kWriteErrorX = 1, kWriteErrorY = 1;
constexpr int kWriteErrorSeconds = 3;

// Table screen.
constexpr Rect kTableFrame = {20, 20, 300, 180};
constexpr const char *kTitle = "MAXIMAS PUNTUACIONES";
constexpr int kTitleX = 80, kTitleY = 40;
constexpr const char *kDashes = "--------------------";
constexpr int kDashesX = 80, kDashesY = 48;
constexpr int kNameX = 110, kScoreX = 194, kFirstRowY = 80, kCell = 8;
constexpr int kFirstRankInk = kCyan;   // then magenta, blue, yellow, green
constexpr int kTableTicks = 70;        // 2.8 s

int32_t puntos[6];
unsigned char nombres[48];
static_assert(sizeof puntos == kSlots * 4 && sizeof nombres == kNameBytes, "table layout");

// Slots are stored transposed: character i of slot r is byte 6 * i + r.
static unsigned char &nameChar(int slot, int i)
{
    return nombres[kSlots * i + slot];
}

// The file holds the scores little-endian whatever the machine.
static void encodeScores(unsigned char *bytes)
{
    for (int r = 0; r < kRanks; r++) {
        uint32_t v = (uint32_t)puntos[r];
        for (int b = 0; b < 4; b++)
            bytes[4 * r + b] = (unsigned char)(v >> (8 * b));
    }
}

static void decodeScores(const unsigned char *bytes)
{
    for (int r = 0; r < kRanks; r++) {
        uint32_t v = 0;
        for (int b = 0; b < 4; b++)
            v |= (uint32_t)bytes[4 * r + b] << (8 * b);
        puntos[r] = (int32_t)v;
    }
}

static void storeName(int slot)
{
    for (int i = 0; i < kNameChars; i++)
        nameChar(slot, i) = 0;
    for (int i = 0; i < kNameChars && VARI[i]; i++)
        nameChar(slot, i) = (unsigned char)VARI[i];
    nameChar(slot, kNameChars - 1) = 0;
}

static void enterName(int32_t score)
{
    clear(kBlack);
    puntos[kRanks - 1] = score;
    INK = kBlue;
    bar(kLowerPanel.x1, kLowerPanel.y1, kLowerPanel.x2, kLowerPanel.y2);
    INK = kCyan;
    bar(kUpperPanel.x1, kUpperPanel.y1, kUpperPanel.x2, kUpperPanel.y2);
    INK = kRed;
    box(kEntryFrame.x1, kEntryFrame.y1, kEntryFrame.x2, kEntryFrame.y2);
    redraw();
    // Direct mode, so that the texts and every typed key show at once.
    SETBUFFER = 0;
    PAPER = kBlue;
    INK = kWhite;
    printc(kCongratsX, kCongratsY, kCongrats);
    printc(kAskNameX, kAskNameY, kAskName);
    inputc(kPromptX, kPromptY, kPrompt);
    SETBUFFER = 1;
}

// One pass from the bottom pair up, no early stop: enough for the one new
// entry at rank 5. Equal scores stay in place, so a tie goes below.
static void moveUp()
{
    for (int k = kRanks - 2; k >= 0; k--) {
        if (puntos[k] >= puntos[k + 1])
            continue;
        puntos[kScratch] = puntos[k];
        puntos[k] = puntos[k + 1];
        puntos[k + 1] = puntos[kScratch];
        for (int i = 0; i < kNameChars; i++) {
            nameChar(kScratch, i) = nameChar(k, i);
            nameChar(k, i) = nameChar(k + 1, i);
            nameChar(k + 1, i) = nameChar(kScratch, i);
        }
    }
}

// ---- the score file -------------------------------------------------------

// The entries of this run that entered the table in memory but have not yet
// reached the file. A save merges them into the table as the file holds it
// then, so that another copy of the game playing in the same directory
// loses nothing, and a failed save keeps them for the next one. Only five
// can ever matter: one below five others would be pushed out by them.
struct Entry {
    int32_t score;
    unsigned char name[kNameChars];
};
static Entry pending[kRanks];
static int pendingCount;

static void remember(int32_t score, int slot)
{
    Entry e;
    e.score = score;
    for (int i = 0; i < kNameChars; i++)
        e.name[i] = nameChar(slot, i);
    if (pendingCount == kRanks) {
        // The lowest goes; of equal ones the latest, which would rank below.
        int low = 0;
        for (int k = 1; k < kRanks; k++)
            if (pending[k].score <= pending[low].score)
                low = k;
        if (score <= pending[low].score)
            return;
        pending[low] = e;
        return;
    }
    pending[pendingCount++] = e;
}

// The rule of a new entry: it enters only above the fifth, at rank 5, and
// moves up from there.
static void insert(const Entry &e)
{
    if (e.score <= puntos[kRanks - 1])
        return;
    puntos[kRanks - 1] = e.score;
    for (int i = 0; i < kNameChars; i++)
        nameChar(kRanks - 1, i) = e.name[i];
    moveUp();
}

// What the file holds fills the table from its start; a short file leaves
// the rest as it was. False when there is no regular file to read.
static bool readTable(const char *path)
{
    pf = fopen_regular(path);
    if (!pf)
        return false;
    unsigned char scores[kScoreBytes];
    encodeScores(scores);
    size_t got = fread(scores, 1, sizeof scores, pf);
    decodeScores(scores);
    got = fread(nombres, 1, sizeof nombres, pf);
    (void)got;
    fclose(pf);
    pf = nullptr;
    return true;
}

// The whole table in memory, put back when a save does not go through.
struct Snapshot {
    int32_t scores[kSlots];
    unsigned char names[kNameBytes];
    void take()
    {
        memcpy(scores, puntos, sizeof scores);
        memcpy(names, nombres, sizeof names);
    }
    void put() const
    {
        memcpy(puntos, scores, sizeof scores);
        memcpy(nombres, names, sizeof names);
    }
};

// The table the save writes: the table as the file holds it now, with this
// run's new entries; without a file to read, the table in memory, which
// holds them already. It is left in memory, for the table screen.
static bool mergeTable(const char *path, bool exists, unsigned char *bytes)
{
    Snapshot mine;
    mine.take();
    memset(puntos, 0, sizeof puntos);
    memset(nombres, 0, sizeof nombres);
    puntos[kScratch] = mine.scores[kScratch];   // never in the file
    if (exists && readTable(path)) {
        for (int k = 0; k < pendingCount; k++)
            insert(pending[k]);
    } else {
        mine.put();
    }
    encodeScores(bytes);
    memcpy(bytes + kScoreBytes, nombres, kNameBytes);
    return true;
}

static void showWriteError()
{
    printc(kWriteErrorX, kWriteErrorY, kWriteError);
    redraw();
    waits(kWriteErrorSeconds);
}

static void showTable()
{
    clear(kBlack);
    PAPER = kBlack;
    INK = kYellow;
    box(kTableFrame.x1, kTableFrame.y1, kTableFrame.x2, kTableFrame.y2);
    printc(kTitleX, kTitleY, kTitle);
    printc(kDashesX, kDashesY, kDashes);
    for (int r = 0; r < kRanks; r++) {
        INK = kFirstRankInk + r;
        int y = kFirstRowY + kCell * r;
        // All eight cells, the zero bytes after a name's end included.
        for (int i = 0; i < kNameChars; i++)
            impri(kNameX + kCell * i, y, nameChar(r, i));
        printn(kScoreX, y, puntos[r]);
    }
    redraw();
    espera(kTableTicks);
}

void cargar_puntos()
{
    // A FIFO or a device under the name is no table: read as missing.
    if (!readTable(kScoreFile))
        error(kFileNotFound);
}

void anotar(int32_t score)
{
    puntos[kRanks - 1] = score;
    storeName(kRanks - 1);
    remember(score, kRanks - 1);
    moveUp();
}

bool guardar_puntos()
{
    Snapshot mine;
    mine.take();
    if (!rewriteFile(kScoreFile, kFileBytes, mergeTable)) {
        mine.put();
        return false;
    }
    pendingCount = 0;
    return true;
}

void puntuar(int32_t score)
{
    paleta();
    FONTX = 1;
    FONTY = 1;
    if (score > puntos[kRanks - 1]) {
        enterName(score);
        anotar(score);
        if (!guardar_puntos())
            showWriteError();
    }
    showTable();
}

}  // namespace deziv1
