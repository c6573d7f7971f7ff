// The table of the five best scores: the score file, the name-entry screen
// of a new entry and the table screen shown after every game.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "deziv1.h"
#include "koraxx.h"

namespace deziv1 {

constexpr const char *kScoreFile = "tazu.pun";
// A save writes <file>.deziv1-tmp.XXXXXX beside the file and renames it.
constexpr const char *kTempMark = ".deziv1-tmp.";
constexpr size_t kTempRandom = 6;     // mkstemp's XXXXXX
constexpr double kLockSeconds = 2;    // a save that waits longer for the lock fails
constexpr int kLockPollMicros = 10000;
constexpr int kMaxLinks = 40;         // as the kernel follows
constexpr int kRanks = 5;
constexpr int kSlots = 6;          // the five ranks and the scratch slot
constexpr int kScratch = 5;
constexpr int kNameChars = 8;
constexpr int kScoreBytes = kRanks * 4;
constexpr int kNameBytes = kSlots * kNameChars;
constexpr int kFileBytes = kScoreBytes + kNameBytes;
static_assert(kFileBytes == 68, "score file layout");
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

// Closes a descriptor when the save leaves, however it leaves.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Follows tazu.pun through its links to the name of the file proper, which
// may not exist yet (a dangling link names the file to create). False when
// the chain cannot be followed.
static bool resolve(std::string &path)
{
    for (int links = 0; links < kMaxLinks; links++) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            return errno == ENOENT;
        if (!S_ISLNK(st.st_mode))
            return true;
        char target[PATH_MAX];
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0)
            return false;
        std::string next(target, (size_t)n);
        size_t slash = path.rfind('/');
        if (next[0] != '/' && slash != std::string::npos)
            next = path.substr(0, slash + 1) + next;
        path = next;
    }
    return false;
}

static std::string directoryOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

static double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

enum class Lock { Held, Unsupported, Busy };

// Every save into a directory holds an exclusive lock on the directory
// itself: it needs no file of its own, works before tazu.pun exists and in
// a directory that takes no new file, and outlives the rename of the file.
// Where no lock can be taken at all (a directory this player may not read,
// a file system without locks) the save goes on without one, as it always
// did; Busy only when another save holds it for longer than 2 s.
static Lock lockDirectory(const std::string &dir, Fd &lock)
{
    lock.fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock.fd < 0)
        return errno == EACCES ? Lock::Unsupported : Lock::Busy;
    double until = now() + kLockSeconds;
    for (;;) {
        if (flock(lock.fd, LOCK_EX | LOCK_NB) == 0)
            return Lock::Held;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return Lock::Unsupported;
        if (now() > until)
            return Lock::Busy;
        usleep(kLockPollMicros);
    }
}

static bool isTempName(const char *name)
{
    size_t n = strlen(name), mark = strlen(kTempMark);
    return n > mark + kTempRandom && strncmp(name + n - kTempRandom - mark, kTempMark, mark) == 0;
}

// Temporary files of saves that were killed before their rename. With the
// directory locked no save is under way there, so every one is a leftover.
static void removeLeftovers(const Fd &lock)
{
    int fd = dup(lock.fd);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            close(fd);
        return;
    }
    while (dirent *e = readdir(d)) {
        struct stat st;
        if (isTempName(e->d_name) && fstatat(lock.fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            unlinkat(lock.fd, e->d_name, 0);
    }
    closedir(d);
}

static bool writeAll(int fd, const unsigned char *bytes, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t put = pwrite(fd, bytes + done, n - done, (off_t)done);
        if (put <= 0)
            return false;
        done += (size_t)put;
    }
    return true;
}

// The file itself rewritten: every link to it and its owner and mode stay.
static bool writeInPlace(int fd, const unsigned char *bytes)
{
    return writeAll(fd, bytes, kFileBytes) && ftruncate(fd, kFileBytes) == 0 && fsync(fd) == 0;
}

enum class Replace { Done, Failed, NoNewFile };

// The new table goes to a temporary file beside the old one and replaces it
// only when every byte is on the disk, so a full disk or a killed save
// leaves the old table whole. The new file takes the old one's mode, owner
// and group; NoNewFile when the directory takes no new file, or the owner
// cannot be kept, or the old file cannot be replaced.
static Replace replaceFile(const std::string &path, const struct stat *old, const unsigned char *bytes)
{
    std::string temp = path + kTempMark + std::string(kTempRandom, 'X');
    Fd out;
    out.fd = mkostemp(&temp[0], O_CLOEXEC);
    if (out.fd < 0)
        return errno == EACCES || errno == EPERM || errno == EROFS ? Replace::NoNewFile : Replace::Failed;
    Replace kept = Replace::Done;
    if (old) {
        struct stat now;
        if (fstat(out.fd, &now) != 0)
            kept = Replace::Failed;
        else if ((now.st_uid != old->st_uid || now.st_gid != old->st_gid) &&
                 fchown(out.fd, old->st_uid, old->st_gid) != 0)
            kept = Replace::NoNewFile;
        // After the owner: a change of owner clears the set-id bits.
        else if (fchmod(out.fd, old->st_mode & 07777) != 0)
            kept = Replace::Failed;
    } else {
        // mkstemp makes the file private; a new score file is as readable
        // as any file the player creates.
        mode_t mask = umask(0);
        umask(mask);
        if (fchmod(out.fd, kCreateMode & ~mask) != 0)
            kept = Replace::Failed;
    }
    bool ok = kept == Replace::Done && writeAll(out.fd, bytes, kFileBytes) && fsync(out.fd) == 0;
    ok = close(out.fd) == 0 && ok;
    out.fd = -1;
    if (ok && rename(temp.c_str(), path.c_str()) == 0) {
        // The rename itself on the disk; the table is in place either way.
        Fd dir;
        dir.fd = open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir.fd >= 0)
            fsync(dir.fd);
        return Replace::Done;
    }
    if (ok && (errno == EPERM || errno == EACCES))
        kept = Replace::NoNewFile;
    unlink(temp.c_str());
    return kept == Replace::NoNewFile ? Replace::NoNewFile : Replace::Failed;
}

// The save proper, with the directory locked. The table in memory becomes
// the merged one, which the caller keeps only when the save succeeded.
static bool saveLocked(const std::string &path)
{
    struct stat st;
    bool exists = lstat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        return false;
    // Never anything but a regular file: a device, a FIFO or a directory
    // under the name stays as it is.
    if (exists && !S_ISREG(st.st_mode))
        return false;
    Fd file;
    if (exists) {
        // Writable for this player, as an open for writing would find it.
        file.fd = open_regular(path.c_str(), O_WRONLY);
        if (file.fd < 0 || fstat(file.fd, &st) != 0)
            return false;
    }
    // The table as the file holds it now, with this run's new entries;
    // without a file to read, the table in memory holds them already.
    int32_t mine[kSlots];
    unsigned char mineNames[kNameBytes];
    memcpy(mine, puntos, sizeof mine);
    memcpy(mineNames, nombres, sizeof mineNames);
    memset(puntos, 0, sizeof puntos);
    memset(nombres, 0, sizeof nombres);
    puntos[kScratch] = mine[kScratch];
    if (exists && readTable(path.c_str())) {
        for (int k = 0; k < pendingCount; k++)
            insert(pending[k]);
    } else {
        memcpy(puntos, mine, sizeof mine);
        memcpy(nombres, mineNames, sizeof mineNames);
    }
    unsigned char bytes[kFileBytes];
    encodeScores(bytes);
    memcpy(bytes + kScoreBytes, nombres, kNameBytes);

    // A second link must see the new table too, so it is written in place.
    bool inPlace = exists && st.st_nlink > 1;
    if (!inPlace) {
        Replace r = replaceFile(path, exists ? &st : nullptr, bytes);
        if (r == Replace::Done)
            return true;
        if (r == Replace::Failed || !exists)
            return false;
        inPlace = true;
    }
    return writeInPlace(file.fd, bytes);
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
    std::string path = kScoreFile;
    if (!resolve(path))
        return false;
    Fd lock;
    Lock held = lockDirectory(directoryOf(path), lock);
    if (held == Lock::Busy)
        return false;
    if (held == Lock::Held)
        removeLeftovers(lock);
    int32_t mine[kSlots];
    unsigned char mineNames[kNameBytes];
    memcpy(mine, puntos, sizeof mine);
    memcpy(mineNames, nombres, sizeof mineNames);
    if (!saveLocked(path)) {
        memcpy(puntos, mine, sizeof mine);
        memcpy(nombres, mineNames, sizeof mineNames);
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
    if (!readTable(kScoreFile))
        error(2);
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
