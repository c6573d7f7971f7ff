// The game's small files kept safe: the score file rewritten whole or not
// at all, one writer at a time, and the player's own store of entries that
// wait to be saved.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace deziv1 {

// What a save makes its bytes from, with the writers excluded: the file as
// it is now, open for reading (-1 when there is none or it cannot be read).
// False to write nothing.
using SaveFill = bool (*)(int file, unsigned char *bytes);
// Told, still under the exclusion, whether the bytes fill made reached the
// file (they may have even when the report says no: a failed fsync).
using SaveDone = void (*)(bool written);

// How long a save waits for another writer, and what it shows meanwhile:
// waiting(true) once the wait is long enough to show, waiting(false) when it
// ends (null: nothing shown). patience bounds the whole wait in seconds.
struct SaveWait {
    void (*waiting)(bool shown) = nullptr;
    double patience = 90;
};

// rewriteFile: replaces the file `name` names with the size bytes that fill
// makes, writers of the file excluded; see savelock.cpp for who waits for
// whom and savereplace.cpp for how the bytes get there. The name is followed
// only through links this user or root made, and nothing but a regular file
// is written. False when the file could not be written, or fill said no.
bool rewriteFile(const char *name, size_t size, SaveFill fill, SaveDone done, const SaveWait &wait);
// openToRead: the file `name` names for reading, followed as rewriteFile
// follows it; null unless it is a regular file.
FILE *openToRead(const char *name);

// ---- the store of entries waiting to be saved ----------------------------

// One record of the store: a name of its own and its bytes.
struct StoreRecord {
    std::string id;
    std::vector<unsigned char> bytes;
    bool inMemory = false;   // kept by this run alone: no private folder could be had
};

// storeRecords: the records kept for the score file `name` names, each at
// most maxBytes long; none when there is no store.
std::vector<StoreRecord> storeRecords(const char *name, size_t maxBytes);
// storePut: makes or replaces record id, whole or not at all; false when it
// is kept only in this run's memory.
bool storePut(const char *name, const StoreRecord &record);
// storeRemove: record id is gone; false when it is still there.
bool storeRemove(const char *name, const std::string &id);
// storeNewId: a record name no other run takes.
std::string storeNewId();

}  // namespace deziv1
