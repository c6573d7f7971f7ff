// The score file as several players, odd files, permissions, faults and
// crashes make it: runs saving into one directory, other users' locks and
// planted files, links, devices, FIFOs and directories under the name, the
// file's own mode, owner and links, a full disk, failing syncs, and a save,
// a retry and a merge killed at every step; and every reader faced with a
// file that is not a regular one, with the error message it draws. Each
// save runs in a forked child, as a run of the game of its own; the bytes
// in the directory are what the tests look at.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "deziv1.h"
#include "draw_frame.h"
#include "fileops.h"
#include "files.h"
#include "korasnd.h"
#include "koraxx.h"
#include "procs.h"
#include "scoretable.h"
#include "screen.h"
#include "statehome.h"
#include "users.h"

namespace fs = std::filesystem;

// What a save that goes on without the other writers excluded says.
constexpr const char *kUnexcluded = "Error archivo MAX.PUN: guardado sin exclusion\n";
// How long a save waits for a writer that does not let go.
constexpr double kHolderWait = 12;

// ---- tables and files ----------------------------------------------------------------

// The table in memory, in the file's layout.
static std::string memoryBytes()
{
    std::string bytes;
    for (int r = 0; r < 5; r++)
        for (int b = 0; b < 4; b++)
            bytes += (char)(((uint32_t)deziv1::puntos[r] >> (8 * b)) & 0xFF);
    bytes.append((const char *)deziv1::nombres, sizeof deziv1::nombres);
    return bytes;
}

// Puts a table into memory as cargar_puntos would from its file.
static void setTable(const Table &t, const char *scratch = "")
{
    std::string bytes = fileOf(t, scratch);
    for (int r = 0; r < 5; r++) {
        uint32_t v = 0;
        for (int b = 0; b < 4; b++)
            v |= (uint32_t)(unsigned char)bytes[4 * r + b] << (8 * b);
        deziv1::puntos[r] = (int32_t)v;
    }
    memcpy(deziv1::nombres, bytes.data() + 20, 48);
}

// Scores and names of ranks 1 to 5 only, leaving the scratch slot out.
static std::string ranksOf(const std::string &file)
{
    if (file.size() != 68)
        return "(" + std::to_string(file.size()) + " bytes)";
    std::string s;
    for (int r = 0; r < 5; r++) {
        int32_t v = 0;
        for (int b = 0; b < 4; b++)
            v |= (int32_t)((uint32_t)(unsigned char)file[4 * r + b] << (8 * b));
        std::string name;
        for (int i = 0; i < 8 && file[20 + 6 * i + r]; i++)
            name += file[20 + 6 * i + r];
        s += name + " " + std::to_string(v) + "\n";
    }
    return s;
}

// How often the ranks of a file hold an entry.
static int countOf(const std::string &file, const std::string &name, int32_t score)
{
    std::string line = name + " " + std::to_string(score) + "\n", ranks = "\n" + ranksOf(file);
    int n = 0;
    for (size_t at = ranks.find("\n" + line); at != std::string::npos; at = ranks.find("\n" + line, at + 1))
        n++;
    return n;
}

static struct stat statOf(const std::string &path)
{
    struct stat st {
    };
    lstat(path.c_str(), &st);
    return st;
}

// Each case runs in an empty directory of its own, the file name being
// fixed, with a store of its own for the entries waiting to be saved.
struct ScoreCwd : ScratchDir {
    StateHome state;
    ScoreCwd() : ScratchDir("kora-scorefile", kEnter) {}
};

// ---- a run of the game, in a child ------------------------------------------------------

// A run that loaded `loaded` at start-up, enters one score with a name and
// saves. The child's out is the table it holds afterwards and its err what
// it printed on the console; its status is 0 for a save that worked, 1 for
// one that failed.
static ChildResult saveIn(const Table &loaded, int32_t score, const char *name,
                          const std::function<void()> &before = {})
{
    ChildResult r = runChild([&] {
        if (before)
            before();
        alarm(20); // a save that hangs ends the child instead of the test
        setTable(loaded);
        snprintf(VARI, sizeof VARI, "%s", name);
        deziv1::anotar(score);
        bool ok = deziv1::guardar_puntos();
        fwrite(memoryBytes().data(), 1, 68, stdout);
        return ok ? 0 : 1;
    });
    size_t console = r.out.size() >= 68 ? r.out.size() - 68 : 0;
    r.err = r.out.substr(0, console) + r.err;
    r.out = r.out.substr(console);
    return r;
}

// A start of the game in a child: the table it loads, merged with whatever
// waited in the store; the child's out is the file afterwards.
static ChildResult startIn(const std::function<void()> &before = {})
{
    return runChild([&] {
        if (before)
            before();
        alarm(20);
        deziv1::cargar_puntos();
        std::string file = readFile("tazu.pun");
        fwrite(file.data(), 1, file.size(), stdout);
        return 0;
    });
}

// Runs fn in children at the same moment, each one once the gate opens;
// true when every one of them exited with 0.
static bool atOnce(const std::vector<std::function<int()>> &fns)
{
    int gate[2];
    if (pipe(gate) != 0)
        return false;
    std::vector<pid_t> runs;
    for (const auto &fn : fns) {
        pid_t pid = forkChild();
        if (pid == 0) {
            close(gate[1]);
            char c;
            while (read(gate[0], &c, 1) > 0) {
            }
            alarm(30);
            _exit(fn());
        }
        runs.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    bool ok = true;
    for (pid_t pid : runs) {
        int status = -1;
        waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

// ---- two runs, one directory ------------------------------------------------------------

TEST(ScoreMerge, TwoRunsThatLoadedTheSameTableBothKeepTheirEntries)
{
    struct {
        const char *what;
        Table loaded;
        Entry a, b;
        Table after;
        const char *scratch;
    } cases[] = {
        {"no file yet, as measured: 92 then 544",
         kEmpty,
         {"aaa", 92},
         {"bbb", 544},
         {{{"bbb", 544}, {"aaa", 92}, {"", 0}, {"", 0}, {"", 0}}},
         "aaa"},
        {"both below the best",
         kFive,
         {"ann", 450},
         {"ben", 250},
         {{{"ana", 500}, {"ann", 450}, {"bea", 400}, {"carla", 300}, {"ben", 250}}},
         "bea"},
        {"the second no longer beats the fifth on disk",
         kFive,
         {"top", 600},
         {"low", 150},
         {{{"top", 600}, {"ana", 500}, {"bea", 400}, {"carla", 300}, {"dora", 200}}},
         "ana"},
        {"a tie with the first run's entry goes below it",
         kFive,
         {"one", 350},
         {"two", 350},
         {{{"ana", 500}, {"bea", 400}, {"one", 350}, {"two", 350}, {"carla", 300}}},
         "carla"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScoreCwd dir;
        if (c.loaded[0].score)
            writeFile("tazu.pun", fileOf(c.loaded));
        ChildResult a = saveIn(c.loaded, c.a.score, c.a.name);
        ASSERT_EQ(a.status, 0) << a.err;
        ChildResult b = saveIn(c.loaded, c.b.score, c.b.name);
        ASSERT_EQ(b.status, 0) << b.err;
        std::string file = readFile("tazu.pun");
        EXPECT_EQ(ranksOf(file), ranksOf(fileOf(c.after)));
        EXPECT_EQ(file, fileOf(c.after, c.scratch)) << "the scratch slot as the last swap left it";
        EXPECT_EQ(b.out, file) << "the second run shows the merged table";
        EXPECT_EQ(listing(), std::set<std::string>{"tazu.pun"});
    }
}

TEST(ScoreMerge, RunsSavingAtTheSameMomentLoseNoEntry)
{
    constexpr int kRuns = 5;
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        ScoreCwd dir;
        if (round == 1)
            writeFile("tazu.pun", fileOf(kEmpty));
        // Every run waits at the gate until all are there, then saves.
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> runs;
        for (int i = 0; i < kRuns; i++) {
            pid_t pid = forkChild();
            if (pid == 0) {
                close(gate[1]);
                char c;
                while (read(gate[0], &c, 1) > 0) {
                }
                fileOps.slowFsyncMicros = 30000;
                setTable(kEmpty);
                std::string name = "run" + std::to_string(i);
                snprintf(VARI, sizeof VARI, "%s", name.c_str());
                deziv1::anotar(100 * (i + 1));
                _exit(deziv1::guardar_puntos() ? 0 : 1);
            }
            runs.push_back(pid);
        }
        close(gate[0]);
        close(gate[1]);
        for (pid_t pid : runs) {
            int status = -1;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";
        }
        EXPECT_EQ(ranksOf(readFile("tazu.pun")), "run4 500\nrun3 400\nrun2 300\nrun1 200\nrun0 100\n");
        EXPECT_EQ(listing(), std::set<std::string>{"tazu.pun"});
    }
}

// ---- the writers' lock ------------------------------------------------------------------------

// Reads what a child wrote up to the end of a line, or until it closed.
static std::string readLine(int fd)
{
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

// A write lock on the whole file, as a save holds it.
static int holdWriteLock(const char *path)
{
    int fd = open(path, O_RDWR);
    struct flock l = {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &l) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(ScoreLock, ASaveThatWaitsTooLongFailsAndItsEntryGoesWithTheNextSave)
{
    ScoreCwd dir;
    const std::string old = fileOf(kFive, "old");
    writeFile("tazu.pun", old);
    // Another copy of the game stuck in its save: it holds the lock.
    int held = holdWriteLock("tazu.pun");
    ASSERT_GE(held, 0);
    int report[2], release[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t pid = forkChild();
    if (pid == 0) {
        alarm(20);
        close(held);
        close(report[0]);
        close(release[1]);
        setTable(kFive, "old");
        snprintf(VARI, sizeof VARI, "neu");
        deziv1::anotar(350);
        auto t0 = std::chrono::steady_clock::now();
        bool first = deziv1::guardar_puntos();
        double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::string line =
            std::to_string(first) + " " + std::to_string(waited) + " " + ranksOf(memoryBytes()) + "\n";
        for (char &c : line)
            c = c == '\n' && &c != &line.back() ? '|' : c;
        if (write(report[1], line.data(), line.size()) != (ssize_t)line.size())
            _exit(3);
        char c;
        while (read(release[0], &c, 1) > 0) {
        }
        snprintf(VARI, sizeof VARI, "sec");
        deziv1::anotar(250);
        _exit(deziv1::guardar_puntos() ? 0 : 1);
    }
    close(report[1]);
    close(release[0]);
    std::string line = readLine(report[0]);
    int first = -1;
    double waited = 0;
    char table[200] = "";
    sscanf(line.c_str(), "%d %lf %199[^\n]", &first, &waited, table);
    EXPECT_EQ(first, 0) << "the save fails while the lock is held: " << line;
    EXPECT_GT(waited, kHolderWait - 0.1) << "as long as one save on a slow disk takes, and more";
    EXPECT_LT(waited, kHolderWait + 2);
    EXPECT_EQ(std::string(table), "ana 500|bea 400|neu 350|carla 300|dora 200|")
        << "the table in memory keeps the entry";
    EXPECT_EQ(readFile("tazu.pun"), old) << "nothing written without the lock";
    EXPECT_EQ(listing(), std::set<std::string>{"tazu.pun"});
    EXPECT_EQ(dir.state.records(), 1) << "the entry waits in the player's store";

    close(held);
    close(release[1]);
    int status = -1;
    waitpid(pid, &status, 0);
    close(report[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the next save works";
    EXPECT_EQ(ranksOf(readFile("tazu.pun")), "ana 500\nbea 400\nneu 350\ncarla 300\nsec 250\n")
        << "the entry of the failed save is not lost, nor written twice";
    EXPECT_EQ(dir.state.records(), 0);
}

// In a forked child: becomes the user, with one more group.
static void becomeWith(const TestUser &u, gid_t extra)
{
    gid_t groups[] = {extra};
    if (setgroups(1, groups) != 0 || setresgid(u.gid, u.gid, u.gid) != 0 || setresuid(u.uid, u.uid, u.uid) != 0)
        _exit(4);
}

// Another user takes every lock it can on whatever it can open: flocks, and
// read locks on the scores it may only read. No save takes a read lock, so
// one is not obeyed: the save goes on at once and says so.
TEST(ScoreForeignLocks, AnotherUsersLocksHoldASaveOnlyBriefly)
{
    TestUser other, owner;
    ASSERT_TRUE(other.made() && owner.made());
    for (bool sticky : {false, true}) {
        SCOPED_TRACE(sticky ? "a sticky directory, the owner's save" : "root's directory, root's save");
        ScoreCwd dir;
        ASSERT_EQ(chmod(".", sticky ? 01777 : 0755), 0);
        writeFile("tazu.pun", fileOf(kFive, "old"));
        if (sticky) {
            ASSERT_EQ(chown("tazu.pun", owner.uid, owner.gid), 0);
        }
        int told[2], release[2];
        ASSERT_EQ(pipe(told), 0);
        ASSERT_EQ(pipe(release), 0);
        pid_t pid = forkChild();
        if (pid == 0) {
            alarm(30);
            close(told[0]);
            close(release[1]);
            other.become();
            int held = 0;
            for (const char *n : {".", "tazu.pun", "tazu.pun.deziv1-lock"}) {
                for (int flags : {O_RDWR, O_RDONLY, O_RDWR | O_CREAT}) {
                    int fd = open(n, flags | O_NONBLOCK, 0666);
                    if (fd < 0)
                        continue;
                    held += flock(fd, LOCK_EX | LOCK_NB) == 0;
                    struct flock range = {};
                    range.l_type = (flags & O_ACCMODE) == O_RDWR ? F_WRLCK : F_RDLCK;
                    held += fcntl(fd, F_OFD_SETLK, &range) == 0;
                }
            }
            char n = (char)held;
            if (write(told[1], &n, 1) != 1)
                _exit(3);
            char c;
            while (read(release[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(told[1]);
        close(release[0]);
        char held = 0;
        ASSERT_EQ(read(told[0], &held, 1), 1);
        EXPECT_GE(held, 3) << "the other user holds locks on the directory and the score file";
        auto t0 = std::chrono::steady_clock::now();
        ChildResult r = saveIn(kFive, 350, "neu", [&] {
            if (sticky)
                owner.become();
        });
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(r.status, 0) << "the save goes through";
        EXPECT_LT(took, kHolderWait / 2) << "held up only briefly";
        EXPECT_EQ(r.err, kUnexcluded) << "and said that it went on alone";
        EXPECT_EQ(ranksOf(readFile("tazu.pun")), "ana 500\nbea 400\nneu 350\ncarla 300\ndora 200\n");
        close(release[1]);
        close(told[0]);
        waitpid(pid, nullptr, 0);
    }
}

// ---- what other users plant ---------------------------------------------------------------------

// Files of the shapes the game once used beside the table, made by another
// user: entries nobody may write into the table, a FIFO, locks, temporary
// files, and a thousand more. Root's save and the directory owner's save
// neither merge, remove, nor wait for any of them, and a start does not
// even look: it makes as many file operations as with none of them there.
TEST(ScorePlanted, FilesAnotherUserPlantsAreNeverMergedRemovedOrWaitedFor)
{
    TestUser other, owner;
    ASSERT_TRUE(other.made() && owner.made());
    std::string forged;
    for (int32_t v : {99999999, 2147483647})
        for (int b = 0; b < 4; b++)
            forged += (char)(((uint32_t)v >> (8 * b)) & 0xFF), (void)0;
    forged = forged.substr(0, 4) + slotOf("evil") + forged.substr(4) + slotOf("\x1b[2J");
    for (bool sticky : {true, false}) {
        SCOPED_TRACE(sticky ? "sticky directory 1777" : "group directory 2775");
        ScoreCwd dir;
        writeFile("tazu.pun", fileOf(kFive, "old"));
        ASSERT_EQ(chown("tazu.pun", owner.uid, owner.gid), 0);
        ASSERT_EQ(chmod("tazu.pun", sticky ? 0644 : 0664), 0);
        ASSERT_EQ(chown(".", sticky ? 0 : owner.uid, owner.gid), 0);
        ASSERT_EQ(chmod(".", sticky ? 01777 : 02775), 0);
        // Counted before anything is planted, for the start afterwards.
        ChildResult bare = runChild([] {
            fileOps.armed = 1;
            deziv1::cargar_puntos();
            printf("%ld", fileOps.count);
            return 0;
        });
        ChildResult plant = runChild([&] {
            becomeWith(other, owner.gid);
            for (int i = 0; i < 1100; i++) {
                char name[64];
                snprintf(name, sizeof name, "tazu.pun.deziv1-pending.%06d", i);
                writeFile(name, forged);
            }
            bool ok = mkfifo("tazu.pun.deziv1-pending.FIFOOO", 0666) == 0;
            ok = ok && (sticky ? (writeFile("tazu.pun.deziv1-lock", ""), true)
                               : mkdir("tazu.pun.deziv1-lock", 0777) == 0);
            writeFile("tazu.pun.deziv1-tmp.abcdef", "theirs");
            writeFile("thesis.tex.deziv1-tmp.abcdef", "their thesis");
            return ok ? 0 : 1;
        });
        ASSERT_EQ(plant.status, 0);
        std::set<std::string> planted = listing();
        struct stat was = statOf("tazu.pun");

        ChildResult start = runChild([] {
            fileOps.armed = 1;
            deziv1::cargar_puntos();
            printf("%ld", fileOps.count);
            return 0;
        });
        EXPECT_EQ(start.out, bare.out) << "a start makes as many file operations as with nothing planted";
        EXPECT_EQ(statOf("tazu.pun").st_mtime, was.st_mtime) << "and writes nothing";
        EXPECT_EQ(statOf("tazu.pun").st_ino, was.st_ino);

        ChildResult byRoot = saveIn(kFive, 350, "root");
        ChildResult byOwner = saveIn(kFive, 250, "own", [&] { owner.become(); });
        EXPECT_EQ(byRoot.status, 0) << byRoot.err;
        EXPECT_EQ(byOwner.status, 0) << byOwner.err;
        EXPECT_EQ(byRoot.err + byOwner.err, "") << "both excluded the other writers";
        EXPECT_EQ(ranksOf(readFile("tazu.pun")), "ana 500\nbea 400\nroot 350\ncarla 300\nown 250\n")
            << "nothing forged";
        EXPECT_EQ(listing(), planted) << "nothing planted removed";
        EXPECT_EQ(readFile("thesis.tex.deziv1-tmp.abcdef"), "their thesis");
        EXPECT_EQ(readFile("tazu.pun.deziv1-pending.000000"), forged);
    }
}

// ---- two players at once --------------------------------------------------------------------------

// What a third user does while two others save.
enum class Third {
    Nothing,
    Plants,      // lock files, a lock directory, flocks on all it can open
    ReadLocks,   // a read lock on the scores, taken again on every new file
};

// Two users who may both write the scores save at the same moment, round
// after round, with fsync as slow as a busy disk's, in a sticky and in a
// group directory, while a third user does what `third` says. Every round
// both entries must be in the table, each once.
static void twoPlayers(std::vector<Third> thirds, int rounds)
{
    TestUser a, b, third;
    ASSERT_TRUE(a.made() && b.made() && third.made());
    int lost = 0, doubled = 0, total = 0;
    for (bool sticky : {true, false}) {
        for (Third what : thirds) {
            const bool planted = what != Third::Nothing;
            SCOPED_TRACE(std::string(sticky ? "sticky 1777, file 0666" : "group 2775, file 0664") +
                         (what == Third::Plants ? ", a third user's locks planted" : "") +
                         (what == Third::ReadLocks ? ", a third user's read locks" : ""));
            ScoreCwd dir;
            writeFile("tazu.pun", fileOf(kEmpty));
            ASSERT_EQ(chown("tazu.pun", a.uid, a.gid), 0);
            ASSERT_EQ(chmod("tazu.pun", sticky ? 0666 : 0664), 0);
            ASSERT_EQ(chown(".", sticky ? 0 : a.uid, a.gid), 0);
            ASSERT_EQ(chmod(".", sticky ? 01777 : 02775), 0);
            std::string homes[2] = {dir.state.path + "/a", dir.state.path + "/b"};
            for (int i = 0; i < 2; i++) {
                ASSERT_EQ(mkdir(homes[i].c_str(), 0700), 0);
                ASSERT_EQ(chown(homes[i].c_str(), (i ? b : a).uid, (i ? b : a).gid), 0);
            }
            ASSERT_EQ(chmod(dir.state.path.c_str(), 0755), 0);
            int release[2];
            ASSERT_EQ(pipe(release), 0);
            pid_t holder = -1;
            if (planted) {
                holder = forkChild();
                if (holder == 0) {
                    close(release[1]);
                    third.become();
                    if (sticky) {
                        writeFile("tazu.pun.deziv1-lock", "");
                        mkdir("tazu.pun.deziv1-lock.d", 0777);
                    }
                    for (const char *n : {".", "tazu.pun", "tazu.pun.deziv1-lock"}) {
                        int fd = open(n, O_RDONLY | O_NONBLOCK);
                        if (fd >= 0)
                            flock(fd, LOCK_EX | LOCK_NB);
                    }
                    fcntl(release[0], F_SETFL, O_NONBLOCK);
                    for (;;) {
                        char c;
                        if (read(release[0], &c, 1) == 0)
                            _exit(0);
                        int fd = what == Third::ReadLocks ? open("tazu.pun", O_RDONLY | O_NONBLOCK) : -1;
                        struct flock shared = {};
                        shared.l_type = F_RDLCK;
                        if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &shared) != 0)
                            close(fd);
                        usleep(500);
                    }
                }
            }
            close(release[0]);
            for (int round = 0; round < rounds; round++) {
                auto player = [&](int i) {
                    return [&, i] {
                        setenv("XDG_STATE_HOME", homes[i].c_str(), 1);
                        becomeWith(i ? b : a, a.gid);
                        fileOps.slowFsyncMicros = 20000;
                        deziv1::cargar_puntos();
                        snprintf(VARI, sizeof VARI, "%s", i ? "b" : "a");
                        deziv1::anotar(1000 + 2 * round + i);
                        fflush(stdout);
                        return deziv1::guardar_puntos() ? 0 : 1;
                    };
                };
                EXPECT_TRUE(atOnce({player(0), player(1)})) << "round " << round;
                std::string file = readFile("tazu.pun");
                for (int i = 0; i < 2; i++) {
                    int n = countOf(file, i ? "b" : "a", 1000 + 2 * round + i);
                    lost += n == 0;
                    doubled += n > 1;
                }
                total++;
            }
            close(release[1]);
            if (holder > 0)
                waitpid(holder, nullptr, 0);
            EXPECT_EQ(listing().count("tazu.pun.deziv1-tmp"), 0u);
        }
    }
    printf("%d rounds of two saves at once: %d entries lost, %d written twice\n", total, lost, doubled);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(doubled, 0);
}

TEST(ScoreTwoPlayers, TwoUsersSavingAtOnceNeverLoseOrDoubleAnEntry)
{
    twoPlayers({Third::Nothing, Third::Plants}, 20);
}

// The read locks hold each save up for a moment, and then it goes on
// unexcluded: fewer rounds.
TEST(ScoreTwoPlayers, AThirdUsersReadLocksLoseNoEntryEither)
{
    twoPlayers({Third::ReadLocks}, 4);
}

// ---- a crash at every step ---------------------------------------------------------------------------

// A piece of a run killed at each of its file operations in turn: after
// each, the next start shows every entry that was promised exactly once, in
// a file of 68 bytes, with nothing left in the store or beside the file.
struct CrashCase {
    std::function<void()> setup;      // in the case's directory, before the run
    std::function<void()> run;        // in the child; arms the seam where the piece begins
    std::vector<std::pair<std::string, int32_t>> entries;
    bool promisedInRun;               // promised within the run: gone when killed before that
};

static void failingSave(const char *name, int32_t score)
{
    ChildResult r = runChild([&] {
        alarm(20);
        deziv1::cargar_puntos();
        snprintf(VARI, sizeof VARI, "%s", name);
        deziv1::anotar(score);
        fileOps.failName = "tazu.pun";
        fileOps.failRenameTo = 1;
        return deziv1::guardar_puntos() ? 1 : 0;
    });
    EXPECT_EQ(r.status, 0) << "the first save fails, as planned";
}

static void crashAtEveryStep(const CrashCase &c)
{
    long total = 0, promised = 0;
    {
        ScoreCwd dir;
        c.setup();
        ChildResult whole = runChild([&] {
            alarm(20);
            fileOps.markPrefix = "r.";
            c.run();
            printf("%ld %ld", fileOps.count, fileOps.firstMark);
            return 0;
        });
        ASSERT_EQ(sscanf(whole.out.c_str(), "%ld %ld", &total, &promised), 2) << whole.out;
        ASSERT_GT(total, 10);
    }
    int wrong = 0;
    for (long n = 1; n <= total && wrong < 3; n++) {
        SCOPED_TRACE("killed at file operation " + std::to_string(n) + " of " + std::to_string(total));
        ScoreCwd dir;
        c.setup();
        ChildResult killed = runChild([&] {
            alarm(20);
            fileOps.crashAt = n;
            c.run();
            return 0;
        });
        EXPECT_EQ(killed.status, -1) << "the run was killed";
        ChildResult next = startIn();
        std::string file = readFile("tazu.pun");
        EXPECT_EQ(file.size(), 68u);
        bool ok = file.size() == 68;
        for (const auto &e : c.entries) {
            int want = c.promisedInRun && n <= promised ? 0 : 1;
            EXPECT_EQ(countOf(file, e.first, e.second), want) << e.first << "\n" << ranksOf(file);
            ok = ok && countOf(file, e.first, e.second) == want;
        }
        EXPECT_EQ(dir.state.records(), 0) << "nothing left waiting";
        EXPECT_EQ(listing(), std::set<std::string>{"tazu.pun"}) << "nothing left beside the file";
        wrong += !ok;
    }
    printf("%ld file operations, each one killed in turn\n", total);
}

TEST(ScoreCrash, ASaveKilledAtEveryStep)
{
    crashAtEveryStep({[] { writeFile("tazu.pun", fileOf(kFive, "old")); },
                      [] {
                          deziv1::cargar_puntos();
                          snprintf(VARI, sizeof VARI, "cut");
                          deziv1::anotar(450);
                          fileOps.armed = 1;
                          deziv1::guardar_puntos();
                      },
                      {{"cut", 450}},
                      true});
}

TEST(ScoreCrash, ARetryKilledAtEveryStep)
{
    crashAtEveryStep({[] { writeFile("tazu.pun", fileOf(kFive, "old")); },
                      [] {
                          deziv1::cargar_puntos();
                          snprintf(VARI, sizeof VARI, "cut");
                          deziv1::anotar(450);
                          fileOps.failName = "tazu.pun";
                          fileOps.failRenameTo = 1;
                          if (deziv1::guardar_puntos())
                              _exit(5);
                          fileOps.armed = 1;
                          deziv1::terminar_puntos();
                      },
                      {{"cut", 450}},
                      false});
}

TEST(ScoreCrash, AMergeAtStartKilledAtEveryStep)
{
    crashAtEveryStep({[] {
                          writeFile("tazu.pun", fileOf(kFive, "old"));
                          failingSave("cut", 450);
                          failingSave("two", 420);
                      },
                      [] {
                          fileOps.armed = 1;
                          deziv1::cargar_puntos();
                      },
                      {{"cut", 450}, {"two", 420}},
                      false});
}

// ---- faults of the disk ----------------------------------------------------------------------------

// A failed fsync after the bytes were written in place (the file has a
// second link): the save reports the failure, and the retry at quit and the
// next start find the entry already there.
TEST(ScoreFaults, ARetryAfterAFailedSyncDoesNotAddTheEntryAgain)
{
    ScoreCwd dir;
    writeFile("tazu.pun", fileOf(kFive, "old"));
    ASSERT_EQ(link("tazu.pun", "copy.pun"), 0);
    ChildResult r = runChild([&] {
        alarm(20);
        deziv1::cargar_puntos();
        snprintf(VARI, sizeof VARI, "cut");
        deziv1::anotar(450);
        fileOps.failInode = statOf("tazu.pun").st_ino;
        fileOps.failFsync = 1;
        bool first = deziv1::guardar_puntos();
        bool there = countOf(readFile("tazu.pun"), "cut", 450) == 1;
        deziv1::terminar_puntos();
        return first ? 1 : there ? 0 : 2;
    });
    EXPECT_EQ(r.status, 0) << "the first save reported the failed sync, with the bytes in the file";
    std::string retried = readFile("tazu.pun");
    EXPECT_EQ(countOf(retried, "cut", 450), 1) << "after the retry at quit\n" << ranksOf(retried);
    startIn();
    std::string file = readFile("tazu.pun");
    EXPECT_EQ(countOf(file, "cut", 450), 1) << "after the next start\n" << ranksOf(file);
    EXPECT_EQ(readFile("copy.pun"), file);
    EXPECT_EQ(dir.state.records(), 0);
}

// A record whose removal fails stays in the store: the next start finds the
// table already holds it.
TEST(ScoreFaults, ARecordThatCouldNotBeRemovedIsNotMergedAgain)
{
    ScoreCwd dir;
    writeFile("tazu.pun", fileOf(kFive, "old"));
    ChildResult r = saveIn(kFive, 450, "cut", [] {
        fileOps.failName = "r.";
        fileOps.failUnlink = 10;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.state.records(), 1) << "the record stayed";
    startIn();
    std::string file = readFile("tazu.pun");
    EXPECT_EQ(countOf(file, "cut", 450), 1) << ranksOf(file);
    EXPECT_EQ(dir.state.records(), 0) << "and went with the next start";
}

// With no room left for a temporary file the 68 bytes still fit over the old
// ones: the save writes the file in place.
TEST(ScoreFaults, AFullDiskStillTakesTheTableInPlace)
{
    ScoreCwd dir;
    ASSERT_EQ(mkdir("play", 0755), 0);
    if (mount("kora-full", "play", "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << strerror(errno);
    struct Unmount {
        ~Unmount() { umount2((fs::current_path() / "play").c_str(), MNT_DETACH); }
    } unmount;
    writeFile("play/tazu.pun", fileOf(kFive, "old"));
    {
        FILE *f = fopen("play/filler", "wb");
        ASSERT_TRUE(f);
        std::string block(4096, 'x');
        while (fwrite(block.data(), 1, block.size(), f) == block.size() && fflush(f) == 0) {
        }
        fclose(f);
    }
    ChildResult r = saveIn(kFive, 350, "neu", [] {
        if (chdir("play") != 0)
            _exit(5);
    });
    EXPECT_EQ(r.status, 0) << "the save goes through";
    EXPECT_EQ(ranksOf(readFile("play/tazu.pun")), "ana 500\nbea 400\nneu 350\ncarla 300\ndora 200\n");
    EXPECT_EQ(listing("play"), (std::set<std::string>{"filler", "tazu.pun"})) << "no temporary file left";
    EXPECT_EQ(dir.state.records(), 0);
}

// ---- the store's own files ------------------------------------------------------------------------

// What the player's own store folder holds that is no record of the game's:
// a huge file, odd bytes, a FIFO. A start neither waits for nor rewrites
// anything because of them; the next save goes through and drops the odd
// one, and the rest costs nothing.
TEST(ScoreStore, HugeAndOddFilesInTheStoreAreRejectedAtOnce)
{
    ScoreCwd dir;
    writeFile("tazu.pun", fileOf(kFive, "old"));
    struct stat here = statOf(".");
    const std::string folder = dir.state.path + "/deziv1/" + std::to_string((unsigned long long)here.st_dev) +
                               "-" + std::to_string((unsigned long long)here.st_ino) + "-tazu.pun";
    fs::create_directories(folder);
    fs::permissions(dir.state.path + "/deziv1", fs::perms::owner_all);
    fs::permissions(folder, fs::perms::owner_all);
    writeFile(folder + "/r.huge", std::string(4 << 20, '\x7f'));
    writeFile(folder + "/r.odd", "odd bytes");
    ASSERT_EQ(mkfifo((folder + "/r.fifo").c_str(), 0600), 0);
    struct stat was = statOf("tazu.pun");
    auto t0 = std::chrono::steady_clock::now();
    ChildResult start = startIn();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5);
    EXPECT_EQ(start.status, 0);
    EXPECT_EQ(statOf("tazu.pun").st_ino, was.st_ino) << "nothing rewritten at the start";
    ChildResult r = saveIn(kFive, 350, "neu");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ranksOf(readFile("tazu.pun")), "ana 500\nbea 400\nneu 350\ncarla 300\ndora 200\n");
    EXPECT_EQ(listing(folder), (std::set<std::string>{"r.fifo", "r.huge"})) << "the odd record dropped";
}

// ---- a merge racing new records --------------------------------------------------------------------

// One run keeps failing to save and leaving its entries in the store while
// another run of the same player keeps starting and merging them: each
// entry reaches the table once, none is lost half-written.
TEST(ScoreRace, AMergeRacingNewRecordsTakesEachWholeAndOnce)
{
    ScoreCwd dir;
    writeFile("tazu.pun", fileOf(kFive, "old"));
    bool ok = atOnce({[] {
                          fileOps.slowFsyncMicros = 3000;
                          for (int k = 0; k < 5; k++) {
                              snprintf(VARI, sizeof VARI, "w%d", k);
                              deziv1::anotar(1000 + k);
                              fileOps.failName = "tazu.pun";
                              fileOps.failRenameTo = 1;
                              deziv1::guardar_puntos();
                          }
                          return 0;
                      },
                      [] {
                          fileOps.slowFsyncMicros = 3000;
                          for (int k = 0; k < 40; k++)
                              deziv1::cargar_puntos();
                          return 0;
                      }});
    EXPECT_TRUE(ok);
    startIn();
    std::string file = readFile("tazu.pun");
    for (int k = 0; k < 5; k++)
        EXPECT_EQ(countOf(file, "w" + std::to_string(k), 1000 + k), 1) << ranksOf(file);
    EXPECT_EQ(dir.state.records(), 0);
}

// ---- anything but a regular file ----------------------------------------------------------

// What stands under the name, made in the current directory; false when
// this system does not let the test make it.
struct Odd {
    const char *what;
    std::function<bool()> make;
    mode_t type; // what the thing at `at` is, before and after
    const char *at;
};

static bool makeNode(const char *path)
{
    // The null device's numbers, as a node of the test's own: the system's
    // /dev stays out of reach whatever the game does.
    return mknod(path, S_IFCHR | 0666, makedev(1, 3)) == 0;
}

static const Odd kOdd[] = {
    {"a link to a character device", [] { return makeNode("node") && symlink("node", "tazu.pun") == 0; },
     S_IFCHR, "node"},
    {"a character device", [] { return makeNode("tazu.pun"); }, S_IFCHR, "tazu.pun"},
    {"a link to a FIFO", [] { return mkfifo("fifo", 0666) == 0 && symlink("fifo", "tazu.pun") == 0; },
     S_IFIFO, "fifo"},
    {"a FIFO", [] { return mkfifo("tazu.pun", 0666) == 0; }, S_IFIFO, "tazu.pun"},
    {"a directory", [] { return mkdir("tazu.pun", 0755) == 0; }, S_IFDIR, "tazu.pun"},
    {"a link to a directory", [] { return mkdir("d", 0755) == 0 && symlink("d", "tazu.pun") == 0; }, S_IFDIR,
     "d"},
};

TEST(ScoreFileKind, ASaveLeavesAnythingButARegularFileAsItIs)
{
    for (const Odd &o : kOdd) {
        SCOPED_TRACE(o.what);
        ScoreCwd dir;
        if (!o.make()) {
            ADD_FAILURE() << "cannot make " << o.what << ": " << strerror(errno);
            continue;
        }
        std::set<std::string> before = listing();
        struct stat was = statOf(o.at);
        ChildResult r = saveIn(kFive, 350, "neu");
        EXPECT_EQ(r.status, 1) << "the save fails, and at once";
        struct stat is = statOf(o.at);
        EXPECT_EQ(is.st_mode & S_IFMT, o.type);
        EXPECT_EQ(is.st_ino, was.st_ino);
        EXPECT_EQ(is.st_rdev, was.st_rdev);
        EXPECT_EQ(listing(), before) << "nothing added, nothing replaced";
        EXPECT_EQ(ranksOf(r.out), "ana 500\nbea 400\nneu 350\ncarla 300\ndora 200\n")
            << "the table in memory keeps the entry";
    }
}

// The first frame cell of error(2) and the state a reader leaves, for a
// file that is missing and for one that is not a regular file.
struct ReaderCase {
    const char *what;
    std::function<void(const char *path)> read;
};

// A child that calls the reader on the path and prints what it left: the
// frame (with error messages drawn into it), the glyph table, slot 1, the
// palette, the score table and what reached the sound device.
static ChildResult readIn(const ReaderCase &c, const char *path)
{
    return runChild([&] {
        alarm(5);
        FakeFrame frame(200, 10, 1);
        memcpy(tabla, font8x8, sizeof tabla);
        memset(tabla, 0x5A, 64); // not the built-in glyphs
        INK = 1;
        PAPER = 0;
        static unsigned char block[4 + 4] = {2, 0, 2, 0, 7, 7, 7, 7};
        grafi[1] = block;
        memset(pal, 9, sizeof pal);
        setTable(kFive, "old");
        int device[2];
        if (pipe2(device, O_NONBLOCK) != 0)
            return 3;
        sound_fd = device[1];
        c.read(path);
        std::string out;
        for (unsigned long v : frame.pixels())
            out += (char)v;
        out.append((const char *)tabla, sizeof tabla);
        out += grafi[1] == block && block[4] == 7 ? "slot kept" : "slot changed";
        out.append((const char *)pal, sizeof pal);
        out += memoryBytes();
        char sound[64];
        ssize_t n = read(device[0], sound, sizeof sound);
        out += "sound " + std::to_string(n > 0 ? n : 0);
        fwrite(out.data(), 1, out.size(), stdout);
        return 0;
    });
}

TEST(DataFileReaders, AnythingButARegularFileReadsAsAMissingFile)
{
    // The messages of a missing file set the window's colours as they draw.
    openScreenOnce();
    const ReaderCase readers[] = {
        {"score file",
         [](const char *p) {
             std::error_code ec;
             fs::create_symlink(fs::absolute(p), "tazu.pun", ec);
             deziv1::cargar_puntos();
         }},
        {"font", [](const char *p) { loadfont(p); }},
        {"sheet", [](const char *p) { loadblock(1, p); }},
        {"picture", [](const char *p) { loadpcx(p); }},
        {"sound", [](const char *p) { play_raw(p); }},
    };
    for (const ReaderCase &c : readers) {
        SCOPED_TRACE(c.what);
        ScoreCwd dir;
        ChildResult missing = readIn(c, "missing");
        ASSERT_EQ(missing.status, 0);
        ASSERT_TRUE(mkfifo("fifo", 0666) == 0 && makeNode("null") && mkdir("dir", 0755) == 0);
        ASSERT_EQ(symlink("/dev/zero", "zero"), 0);
        for (const char *odd : {"fifo", "null", "dir", "zero"}) {
            SCOPED_TRACE(odd);
            ChildResult r = readIn(c, odd);
            EXPECT_EQ(r.status, 0) << "returns at once";
            EXPECT_TRUE(r.out == missing.out) << "the same as a missing file";
            fs::remove("tazu.pun");
        }
    }
}

// ---- links ----------------------------------------------------------------------------------

TEST(ScoreFileKind, ADanglingLinkGetsTheFileItNames)
{
    // No table to load: the new file holds the one entry.
    const std::string after = fileOf({{{"neu", 350}, {"", 0}, {"", 0}, {"", 0}, {"", 0}}});
    struct {
        const char *what;
        std::vector<std::pair<const char *, const char *>> links; // name, target
        const char *made;                                         // the file the save creates, or null
    } cases[] = {
        {"beside the link", {{"tazu.pun", "scores.dat"}}, "scores.dat"},
        {"in another directory", {{"tazu.pun", "store/scores.dat"}}, "store/scores.dat"},
        {"through two links", {{"tazu.pun", "store/next"}, {"store/next", "scores.dat"}}, "store/scores.dat"},
        {"into a directory that is not there", {{"tazu.pun", "gone/scores.dat"}}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScoreCwd dir;
        fs::create_directory("store");
        for (const auto &l : c.links)
            ASSERT_EQ(symlink(l.second, l.first), 0);
        ChildResult r = saveIn(kEmpty, 350, "neu");
        EXPECT_EQ(r.status, c.made ? 0 : 1);
        EXPECT_TRUE(fs::is_symlink("tazu.pun")) << "the link stays a link";
        if (c.made) {
            EXPECT_EQ(readFile(c.made), after);
            EXPECT_TRUE(S_ISREG(statOf(c.made).st_mode));
        }
        EXPECT_EQ(listing().size() + listing("store").size(), 1 + c.links.size() + (c.made ? 1 : 0))
            << "no other file";
    }
}

// ---- the file's own permissions and identity ----------------------------------------------

constexpr uid_t kPlayer = 65534; // an unprivileged uid and gid of the system's own
constexpr gid_t kPlayerGroup = 65534;

// Drops to the unprivileged player in the child, for good.
static void becomePlayer()
{
    if (setgroups(0, nullptr) != 0 || setresgid(kPlayerGroup, kPlayerGroup, kPlayerGroup) != 0 ||
        setresuid(kPlayer, kPlayer, kPlayer) != 0)
        _exit(4);
}

TEST(ScorePermissions, ASaveHonoursTheFileItsModeItsOwnerAndItsLinks)
{
    const std::string old = fileOf(kFive, "old");
    const std::string after =
        fileOf({{{"ana", 500}, {"bea", 400}, {"neu", 350}, {"carla", 300}, {"dora", 200}}}, "carla");
    enum Way { Refused, Replaced, InPlace };
    struct {
        const char *what;
        bool asPlayer;  // saved by the unprivileged player, else by root
        mode_t dirMode; // of the play directory, which the player owns
        bool file;      // whether tazu.pun is there
        mode_t fileMode;
        uid_t owner;
        gid_t group;
        bool secondLink;
        Way way;
    } cases[] = {
        {"a read-only file", true, 0755, true, 0444, kPlayer, kPlayerGroup, false, Refused},
        {"root's file that only root may write", true, 0755, true, 0644, 0, 0, false, Refused},
        {"a writable file in a read-only directory", true, 0555, true, 0644, kPlayer, kPlayerGroup, false,
         InPlace},
        {"no file in a read-only directory", true, 0555, false, 0, 0, 0, false, Refused},
        {"mode 0600 stays 0600", true, 0755, true, 0600, kPlayer, kPlayerGroup, false, Replaced},
        {"a directory the player may not list", true, 0333, true, 0644, kPlayer,
         kPlayerGroup, false, Replaced},
        {"root's file that all may write keeps its owner", true, 0755, true, 0666, 0, 0, false, InPlace},
        {"a second hard link sees the new table", false, 0755, true, 0644, 0, 0, true, InPlace},
        {"root keeps the player's owner, group and mode", false, 0755, true, 0640, kPlayer, kPlayerGroup,
         false, Replaced},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScoreCwd dir;
        ASSERT_EQ(chmod(".", 0755), 0);
        ASSERT_EQ(mkdir("play", 0755), 0);
        if (c.file) {
            writeFile("play/tazu.pun", old);
            ASSERT_EQ(chown("play/tazu.pun", c.owner, c.group), 0);
            ASSERT_EQ(chmod("play/tazu.pun", c.fileMode), 0);
            if (c.secondLink) {
                ASSERT_EQ(link("play/tazu.pun", "play/copy.pun"), 0);
            }
        }
        ASSERT_EQ(chown("play", kPlayer, kPlayerGroup), 0);
        ASSERT_EQ(chmod("play", c.dirMode), 0);
        std::set<std::string> before = listing("play");
        struct stat was = statOf("play/tazu.pun");

        ChildResult r = saveIn(kFive, 350, "neu", [&] {
            if (c.asPlayer)
                becomePlayer();
            if (chdir("play") != 0)
                _exit(5);
        });
        ASSERT_NE(r.status, 4) << "could not become the player";
        EXPECT_EQ(r.status, c.way == Refused ? 1 : 0);
        EXPECT_EQ(listing("play"), before) << "no file added or left behind";
        if (!c.file) {
            EXPECT_TRUE(listing("play").empty());
            continue;
        }
        struct stat is = statOf("play/tazu.pun");
        EXPECT_EQ(readFile("play/tazu.pun"), c.way == Refused ? old : after);
        EXPECT_EQ(is.st_mode & 07777, c.fileMode) << "the mode stays";
        EXPECT_EQ(is.st_uid, c.owner) << "the owner stays";
        EXPECT_EQ(is.st_gid, c.group) << "the group stays";
        if (c.way == Refused || c.way == InPlace) {
            EXPECT_EQ(is.st_ino, was.st_ino) << "the same file";
        } else {
            EXPECT_NE(is.st_ino, was.st_ino) << "replaced whole, never torn";
        }
        if (c.secondLink) {
            EXPECT_EQ(readFile("play/copy.pun"), after);
            EXPECT_EQ(is.st_nlink, 2u);
        }
    }
}

// ---- saves killed half-way ---------------------------------------------------------------------

TEST(ScoreLeftovers, ASaveKilledBeforeItsRenameLeavesNothingOnceTheNextSaveIsDone)
{
    const std::string old = fileOf(kFive, "old");
    struct {
        const char *at;
        int signal;
    } cases[] = {
        {"fsync", SIGKILL}, {"fsync", SIGTERM}, {"fsync", SIGINT}, {"fsync", SIGHUP}, {"renameat", SIGKILL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.at) + ", signal " + std::to_string(c.signal));
        ScoreCwd dir;
        writeFile("tazu.pun", old);
        // Files of the player's that only look like a save's.
        writeFile("tazu.pun.backup", "mine");
        writeFile("tazu.pun.deziv1-tmp", "mine too");
        writeFile("tazu.pun.deziv1-tmp.abc", "mine as well");
        int told[2];
        ASSERT_EQ(pipe(told), 0);
        pid_t pid = forkChild();
        if (pid == 0) {
            alarm(20);
            close(told[0]);
            fileOps.stallFd = told[1];
            fileOps.stallAt = c.at;
            // The temporary file's sync, the rename onto the table: not the store's.
            fileOps.stallMatch = strcmp(c.at, "fsync") == 0 ? ".deziv1-tmp." : "tazu.pun";
            setTable(kFive, "old");
            snprintf(VARI, sizeof VARI, "cut");
            deziv1::anotar(450);
            deziv1::guardar_puntos();
            _exit(0);
        }
        close(told[1]);
        char got = 0;
        ASSERT_EQ(read(told[0], &got, 1), 1) << "the save never reached the stand-in";
        close(told[0]);
        kill(pid, c.signal);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal);

        std::set<std::string> left = listing();
        EXPECT_EQ(left.size(), 5u) << "the killed save left its temporary file";
        EXPECT_EQ(readFile("tazu.pun"), old) << "the table is never torn";
        std::string temp;
        for (const std::string &n : left)
            if (n.rfind("tazu.pun.deziv1-tmp.", 0) == 0 && n != "tazu.pun.deziv1-tmp.abc")
                temp = n;
        EXPECT_EQ(temp.size(), strlen("tazu.pun.deziv1-tmp.") + 6) << "named as the game's own";

        ChildResult next = saveIn(kFive, 250, "next");
        EXPECT_EQ(next.status, 0);
        EXPECT_EQ(listing(), (std::set<std::string>{"tazu.pun", "tazu.pun.backup", "tazu.pun.deziv1-tmp",
                                            "tazu.pun.deziv1-tmp.abc"}))
            << "the leftover is gone, the player's files stay";
        EXPECT_EQ(ranksOf(readFile("tazu.pun")), "ana 500\ncut 450\nbea 400\ncarla 300\nnext 250\n")
            << "the killed save's entry waited in the store and goes in with the next";
        EXPECT_EQ(dir.state.records(), 0);
        EXPECT_EQ(readFile("tazu.pun.backup"), "mine");
    }
}
