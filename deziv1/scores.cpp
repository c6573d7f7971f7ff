// The table of the five best scores: the score file and the merge of new
// entries into it, the name-entry screen of a new entry and the table
// screen shown after every game.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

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
constexpr const char *kWaiting = "Esperando archivo MAX.PUN";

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
// the rest as it was. Read through pf, which it closes.
static void readTable()
{
    unsigned char scores[kScoreBytes];
    encodeScores(scores);
    size_t got = fread(scores, 1, sizeof scores, pf);
    decodeScores(scores);
    got = fread(nombres, 1, sizeof nombres, pf);
    (void)got;
    fclose(pf);
    pf = nullptr;
}

// The file as a save found it, open on its own descriptor. False when it
// cannot be read.
static bool readTableFrom(int file)
{
    int fd = file >= 0 ? dup(file) : -1;
    pf = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!pf) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    readTable();
    return true;
}

// A side file holds the entries of a run that could not save them: for
// each, the score (4 bytes, little-endian) and the 8 characters of its name.
constexpr int kSideEntryBytes = 4 + kNameChars;

static void encodeEntry(const Entry &e, unsigned char *bytes)
{
    for (int b = 0; b < 4; b++)
        bytes[b] = (unsigned char)((uint32_t)e.score >> (8 * b));
    memcpy(bytes + 4, e.name, kNameChars);
}

// Each entry a side file holds goes in as a new entry would; anything but
// whole entries, up to five, is no side file of the game's.
static void insertSide(int fd)
{
    unsigned char bytes[kRanks * kSideEntryBytes + 1];
    ssize_t n = pread(fd, bytes, sizeof bytes, 0);
    if (n <= 0 || n % kSideEntryBytes != 0 || n > kRanks * kSideEntryBytes)
        return;
    for (ssize_t at = 0; at < n; at += kSideEntryBytes) {
        Entry e;
        uint32_t v = 0;
        for (int b = 0; b < 4; b++)
            v |= (uint32_t)bytes[at + b] << (8 * b);
        e.score = (int32_t)v;
        memcpy(e.name, bytes + at + 4, kNameChars);
        e.name[kNameChars - 1] = 0;
        insert(e);
    }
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
// run's new entries and those of the side files; without a file to read,
// the table in memory, which holds this run's entries already. It is left
// in memory, for the table screen.
static bool mergeTable(int file, const int *sides, int sideCount, unsigned char *bytes)
{
    Snapshot mine;
    mine.take();
    memset(puntos, 0, sizeof puntos);
    memset(nombres, 0, sizeof nombres);
    puntos[kScratch] = mine.scores[kScratch];   // never in the file
    if (readTableFrom(file)) {
        for (int k = 0; k < pendingCount; k++)
            insert(pending[k]);
    } else {
        mine.put();
    }
    for (int k = 0; k < sideCount; k++)
        insertSide(sides[k]);
    encodeScores(bytes);
    memcpy(bytes + kScoreBytes, nombres, kNameBytes);
    return true;
}

// A save that waits for another copy of the game says so where the write
// error would show, over the name-entry screen, and takes it away again.
static void showWaiting(bool shown)
{
    // A save can also run before the window opens or after it closed.
    if (!windowshown())
        return;
    int ink = INK;
    if (shown) {
        printc(kWriteErrorX, kWriteErrorY, kWaiting);
    } else {
        INK = kBlack;
        bar(kWriteErrorX, kWriteErrorY, kWriteErrorX + kCell * (int)strlen(kWaiting) - 1,
            kWriteErrorY + kCell - 1);
    }
    INK = ink;
    // The save sleeps next, and nothing else would send it.
    showz(0, 0, 0, 0, kWriteErrorX + kCell * (int)strlen(kWaiting), kWriteErrorY + kCell);
}

static bool save(void (*waiting)(bool))
{
    Snapshot mine;
    mine.take();
    if (!rewriteFile(kScoreFile, kFileBytes, mergeTable, waiting)) {
        mine.put();
        return false;
    }
    pendingCount = 0;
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
    pf = openToRead(kScoreFile);
    if (!pf)
        error(kFileNotFound);
    else
        readTable();
    // Entries that an earlier run could not save wait beside the file.
    if (hasSideFiles(kScoreFile))
        save(nullptr);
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
    return save(showWaiting);
}

void terminar_puntos()
{
    if (pendingCount == 0 || save(nullptr))
        return;
    unsigned char bytes[kRanks * kSideEntryBytes];
    for (int k = 0; k < pendingCount; k++)
        encodeEntry(pending[k], bytes + k * kSideEntryBytes);
    if (writeSideFile(kScoreFile, bytes, (size_t)(pendingCount * kSideEntryBytes))) {
        pendingCount = 0;
        return;
    }
    std::string lost;
    for (int k = 0; k < pendingCount; k++) {
        const Entry &e = pending[k];
        lost += (k ? ", " : "") + std::string((const char *)e.name, strnlen((const char *)e.name, kNameChars)) +
                " " + std::to_string(e.score);
    }
    printf("%s: puntuacion perdida: %s\n", kWriteError, lost.c_str());
    pendingCount = 0;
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
    // Closing the window skips the table on the way out.
    if (WMCLOSE)
        return;
    showTable();
}

}  // namespace deziv1
