// The table of the five best scores: the score file and the merge of new
// entries into it, the name-entry screen of a new entry and the table
// screen shown after every game.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "datafiles.h"
#include "deziv1.h"
#include "koraxx.h"
#include "savefile.h"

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

namespace {
struct Rect {
    int x1, y1, x2, y2;
};
}  // namespace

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

// An entry on its way to the file is first kept in a record of the player's
// own store (savestore.cpp), so that a run killed at any moment leaves it
// there. A save, with the writers excluded, merges every record into the
// table as the file holds it then, and removes the record once the table
// that holds it is in place; a run that ends in between leaves the record
// for the next save, which must not add it twice. So before it writes, a
// save puts into each record the table it merged it into, its base, and an
// entry counts as written as often as the file now holds it beyond what the
// base held. A table drops an entry only by pushing it below the fifth,
// where it could not enter again anyway; only an identical entry (same
// score, same name) that someone else added meanwhile is taken for ours.
namespace {

struct Entry {
    int32_t score;
    unsigned char name[kNameChars];
    bool operator==(const Entry &o) const { return score == o.score && memcmp(name, o.name, kNameChars) == 0; }
};

// A record's bytes: 1 when a base follows, the 68 bytes of the base, then
// one to five entries, each its score (4 bytes, little-endian) and the 8
// characters of its name.
struct Record {
    std::string id;
    bool inMemory = false;
    bool hasBase = false;
    unsigned char base[kFileBytes] = {};
    std::vector<Entry> entries;
};

}  // namespace

constexpr size_t kEntryBytes = 4 + kNameChars;
constexpr size_t kRecordHead = 1 + kFileBytes;
constexpr size_t kRecordMost = kRecordHead + kRanks * kEntryBytes;
constexpr double kStartPatience = 2;   // a start merges what waits only if no other save holds it up

static std::vector<Entry> unsaved;              // this run's entries not yet in the store
static unsigned char lastFile[kFileBytes];      // the table as last read from or written to the file
static bool settled = true;                     // no save of this run failed since it loaded
static std::vector<Record> merging;             // the records the save under way merged

static void remember(int32_t score, int slot)
{
    Entry e;
    e.score = score;
    for (int i = 0; i < kNameChars; i++)
        e.name[i] = nameChar(slot, i);
    if (unsaved.size() < (size_t)kRanks) {
        unsaved.push_back(e);
        return;
    }
    // Only five can matter. The lowest goes; of equal ones the latest.
    size_t low = 0;
    for (size_t k = 1; k < unsaved.size(); k++)
        if (unsaved[k].score <= unsaved[low].score)
            low = k;
    if (score > unsaved[low].score)
        unsaved[low] = e;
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

static void tableBytes(unsigned char *bytes)
{
    encodeScores(bytes);
    memcpy(bytes + kScoreBytes, nombres, kNameBytes);
}

static int countIn(const unsigned char *table, const Entry &e)
{
    int n = 0;
    for (int r = 0; r < kRanks; r++) {
        bool same = true;
        for (int i = 0; i < kNameChars; i++)
            same = same && table[kScoreBytes + kSlots * i + r] == e.name[i];
        uint32_t v = 0;
        for (int b = 0; b < 4; b++)
            v |= (uint32_t)table[4 * r + b] << (8 * b);
        n += same && (int32_t)v == e.score;
    }
    return n;
}

static int countIn(const std::vector<Entry> &entries, const Entry &e)
{
    return (int)std::count(entries.begin(), entries.end(), e);
}

static StoreRecord encodeRecord(const Record &r)
{
    StoreRecord s;
    s.id = r.id;
    s.bytes.push_back(r.hasBase);
    s.bytes.insert(s.bytes.end(), r.base, r.base + kFileBytes);
    for (const Entry &e : r.entries) {
        for (int b = 0; b < 4; b++)
            s.bytes.push_back((unsigned char)((uint32_t)e.score >> (8 * b)));
        s.bytes.insert(s.bytes.end(), e.name, e.name + kNameChars);
    }
    return s;
}

// Anything but one to five whole entries after a head is no record of ours.
static bool decodeRecord(const StoreRecord &s, Record &r)
{
    size_t n = s.bytes.size();
    if (n <= kRecordHead || n > kRecordMost || (n - kRecordHead) % kEntryBytes != 0 || s.bytes[0] > 1)
        return false;
    r.id = s.id;
    r.inMemory = s.inMemory;
    r.hasBase = s.bytes[0] == 1;
    memcpy(r.base, s.bytes.data() + 1, kFileBytes);
    for (size_t at = kRecordHead; at < n; at += kEntryBytes) {
        Entry e;
        uint32_t v = 0;
        for (int b = 0; b < 4; b++)
            v |= (uint32_t)s.bytes[at + b] << (8 * b);
        e.score = (int32_t)v;
        memcpy(e.name, s.bytes.data() + at + 4, kNameChars);
        e.name[kNameChars - 1] = 0;
        r.entries.push_back(e);
    }
    return true;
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

// The whole table in memory, put back when a save does not go through.
namespace {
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
}  // namespace

// The entries of a record that the table `now` does not hold yet.
static std::vector<Entry> missingFrom(const Record &r, const unsigned char *now)
{
    std::vector<Entry> missing;
    for (size_t i = 0; i < r.entries.size(); i++) {
        const Entry &e = r.entries[i];
        if (std::find(r.entries.begin(), r.entries.end(), e) != r.entries.begin() + (long)i)
            continue;   // counted at its first place
        int mine = countIn(r.entries, e);
        int written = r.hasBase ? countIn(now, e) - countIn(r.base, e) : 0;
        for (int k = std::max(written, 0); k < mine; k++)
            missing.push_back(e);
    }
    return missing;
}

// The table the save writes: the table as the file holds it now (as it
// last held it, when it cannot be read) with every record's missing
// entries. Each record gets this base before anything is written; it is
// left in memory, for the table screen.
static bool mergeTable(int file, unsigned char *bytes)
{
    Snapshot mine;
    mine.take();
    memset(puntos, 0, sizeof puntos);
    memset(nombres, 0, sizeof nombres);
    puntos[kScratch] = mine.scores[kScratch];   // never in the file
    if (!readTableFrom(file)) {
        decodeScores(lastFile);
        memcpy(nombres, lastFile + kScoreBytes, kNameBytes);
    }
    unsigned char now[kFileBytes];
    tableBytes(now);
    merging.clear();
    for (const StoreRecord &s : storeRecords(kScoreFile, kRecordMost)) {
        Record r;
        if (!decodeRecord(s, r)) {
            storeRemove(kScoreFile, s.id);   // the player's own folder: nobody else's file
            continue;
        }
        Record next = r;
        next.entries = missingFrom(r, now);
        next.hasBase = true;
        memcpy(next.base, now, kFileBytes);
        if (next.entries.empty()) {
            storeRemove(kScoreFile, r.id);   // the file holds it all already
            continue;
        }
        // Without its base on the disk a record could be merged twice.
        if (!storePut(kScoreFile, encodeRecord(next)) && !r.inMemory) {
            mine.put();
            return false;
        }
        for (const Entry &e : next.entries)
            insert(e);
        merging.push_back(next);
    }
    tableBytes(bytes);
    return true;
}

static void merged(bool written)
{
    settled = written;
    if (written) {
        for (const Record &r : merging)
            storeRemove(kScoreFile, r.id);
        tableBytes(lastFile);
    }
    merging.clear();
}

// Whether any record of the store holds entries.
static bool waiting()
{
    for (const StoreRecord &s : storeRecords(kScoreFile, kRecordMost)) {
        Record r;
        if (decodeRecord(s, r))
            return true;
    }
    return false;
}

// This run's new entries into the store, before anything else can fail.
static void promise()
{
    if (unsaved.empty())
        return;
    Record r;
    r.id = storeNewId();
    r.entries = unsaved;
    storePut(kScoreFile, encodeRecord(r));
    unsaved.clear();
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

static bool save(const SaveWait &wait)
{
    promise();
    Snapshot mine;
    mine.take();
    if (!rewriteFile(kScoreFile, kFileBytes, mergeTable, merged, wait)) {
        settled = false;
        mine.put();
        return false;
    }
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
    tableBytes(lastFile);
    // Entries that an earlier run could not save wait in the player's store.
    if (waiting()) {
        SaveWait brief;
        brief.patience = kStartPatience;
        save(brief);
    }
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
    SaveWait shown;
    shown.waiting = showWaiting;
    return save(shown);
}

void terminar_puntos()
{
    promise();
    if (!waiting() || save(SaveWait()))
        return;
    // What waits on the disk goes with the next start; what only this run
    // holds is lost, and said so.
    std::string lost;
    for (const StoreRecord &s : storeRecords(kScoreFile, kRecordMost)) {
        Record r;
        if (!s.inMemory || !decodeRecord(s, r))
            continue;
        for (const Entry &e : r.entries)
            lost += (lost.empty() ? "" : ", ") +
                    std::string((const char *)e.name, strnlen((const char *)e.name, kNameChars)) + " " +
                    std::to_string(e.score);
        storeRemove(kScoreFile, r.id);
    }
    if (!lost.empty())
        printf("%s: puntuacion perdida: %s\n", kWriteError, lost.c_str());
}

void puntuar(int32_t score)
{
    paleta();
    FONTX = 1;
    FONTY = 1;
    // With nothing of this run waiting, the table in memory is the file's.
    if (settled && unsaved.empty())
        tableBytes(lastFile);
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
