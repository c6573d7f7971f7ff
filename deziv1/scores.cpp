// The table of the five best scores: the score file, the name-entry screen
// of a new entry and the table screen shown after every game.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "deziv1.h"
#include "koraxx.h"

namespace deziv1 {

constexpr const char *kScoreFile = "tazu.pun";
constexpr const char *kTempSuffix = ".XXXXXX";   // mkstemp's pattern, beside the file
constexpr int kRanks = 5;
constexpr int kSlots = 6;          // the five ranks and the scratch slot
constexpr int kScratch = 5;
constexpr int kNameChars = 8;
constexpr int kScoreBytes = kRanks * 4;
constexpr int kNameBytes = kSlots * kNameChars;
static_assert(kScoreBytes + kNameBytes == 68, "score file layout");
constexpr mode_t kCreateMode = 0666;   // before the umask, as a plain create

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
    storeName(kRanks - 1);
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

// The file the table is written to: the target of a link, so that the
// link keeps pointing at the table, else the name itself.
static std::string scoreFilePath()
{
    char *real = realpath(kScoreFile, nullptr);
    if (!real)
        return kScoreFile;
    std::string path = real;
    free(real);
    return path;
}

// The new table goes to a temporary file beside the old one and replaces it
// only when every byte has been written and the file closed, so a full disk
// or an interrupted write leaves the old table as it was.
static bool writeTable()
{
    std::string path = scoreFilePath();
    std::string temp = path + kTempSuffix;
    int fd = mkstemp(&temp[0]);
    if (fd < 0)
        return false;
    mode_t mask = umask(0);
    umask(mask);
    // mkstemp makes the file private; a score file is as readable as any.
    bool ok = fchmod(fd, kCreateMode & ~mask) == 0;
    pf = fdopen(fd, "wb");
    if (!pf) {
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    unsigned char scores[kScoreBytes];
    encodeScores(scores);
    ok = ok && fwrite(scores, 1, sizeof scores, pf) == sizeof scores;
    ok = ok && fwrite(nombres, 1, sizeof nombres, pf) == sizeof nombres;
    ok = ok && fflush(pf) == 0;
    ok = ok && fsync(fileno(pf)) == 0;
    ok = (fclose(pf) == 0) && ok;
    pf = nullptr;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        unlink(temp.c_str());
    return ok;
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
    pf = fopen(kScoreFile, "rb");
    if (!pf) {
        error(2);
        return;
    }
    // A short file fills only what it holds: start from the table as it is.
    unsigned char scores[kScoreBytes];
    encodeScores(scores);
    size_t got = fread(scores, 1, sizeof scores, pf);
    decodeScores(scores);
    got = fread(nombres, 1, sizeof nombres, pf);
    (void)got;
    fclose(pf);
    pf = nullptr;
}

void puntuar(int32_t score)
{
    paleta();
    FONTX = 1;
    FONTY = 1;
    if (score > puntos[kRanks - 1]) {
        enterName(score);
        moveUp();
        if (!writeTable())
            showWriteError();
    }
    showTable();
}

}  // namespace deziv1
