// How the table's new entries reach the score file exactly once, whatever
// ends a run: kept first in the player's own store, merged into the table
// as the file holds it with the other writers excluded, and taken from the
// store once the file holds them.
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
#include "scoreparts.h"

namespace deziv1 {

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

void noteEntry(int slot)
{
    Entry e;
    e.score = puntos[slot];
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
    if (e.score > unsaved[low].score)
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

void noteFileTable()
{
    if (settled && unsaved.empty())
        tableBytes(lastFile);
}

bool saveEntries(void (*waiting)(bool shown))
{
    SaveWait shown;
    shown.waiting = waiting;
    return save(shown);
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


}  // namespace deziv1
