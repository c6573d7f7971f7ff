// The score file as several players, odd files and permissions make it:
// two runs saving into one directory, the save's lock, links, devices,
// FIFOs and directories under the name, the file's own mode, owner and
// links, saves killed half-way; and every reader faced with a file that is
// not a regular one, with the error message it draws. Each save runs in a forked child, as a run of the game
// of its own; the bytes in the directory are what the tests look at.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
#include "files.h"
#include "korasnd.h"
#include "koraxx.h"
#include "procs.h"
#include "scoretable.h"
#include "screen.h"
#include "users.h"

namespace fs = std::filesystem;

// ---- the stand-in that stalls a save -------------------------------------------

// Where a save stops for good, so that the test can kill it there: the
// child tells the test through stallFd and waits. Slow makes every fsync
// take as long as on a busy disk, so that saves overlap when nothing stops them.
enum class Stall { Never, AtFsync, AtRename, Slow };
static Stall stallAt = Stall::Never;
static int stallFd = -1;

static void stallHere()
{
    char c = 's';
    if (write(stallFd, &c, 1) != 1)
        _exit(99);
    for (;;)
        pause();
}

extern "C" int fsync(int fd)
{
    if (stallAt == Stall::AtFsync)
        stallHere();
    if (stallAt == Stall::Slow)
        usleep(30000);
    return (int)syscall(SYS_fsync, fd);
}

extern "C" int renameat(int fromDir, const char *from, int toDir, const char *to) noexcept
{
    if (stallAt == Stall::AtRename)
        stallHere();
    return (int)syscall(SYS_renameat, fromDir, from, toDir, to);
}

// ---- tables and files ----------------------------------------------------------------

// The lock file beside the score file that saves take turns on, and how
// long a save waits for a holder that does not let go.
constexpr const char *kLock = "tazu.pun.deziv1-lock";
constexpr double kHolderWait = 12;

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

static struct stat statOf(const std::string &path)
{
    struct stat st {
    };
    lstat(path.c_str(), &st);
    return st;
}

// Each case runs in an empty directory of its own: the file name is fixed.
struct ScoreCwd : ScratchDir {
    ScoreCwd() : ScratchDir("kora-scorefile", kEnter) {}
};

// ---- a run of the game, in a child ------------------------------------------------------

// A run that loaded `loaded` at start-up, enters one score with a name and
// saves. The child prints the table it holds afterwards; its status is 0
// for a save that worked, 1 for one that failed, 2 when it took too long.
static ChildResult saveIn(const Table &loaded, int32_t score, const char *name,
                          const std::function<void()> &before = {})
{
    return runChild([&] {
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
                stallAt = Stall::Slow;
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

// ---- the lock ---------------------------------------------------------------------------------

// Reads what a child wrote up to the end of a line, or until it closed.
static std::string readLine(int fd)
{
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

TEST(ScoreLock, ASaveThatWaitsTooLongFailsAndItsEntryGoesWithTheNextSave)
{
    ScoreCwd dir;
    const std::string old = fileOf(kFive, "old");
    writeFile("tazu.pun", old);
    // Another copy of the game stuck in its save: it holds the lock.
    int held = open(kLock, O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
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
    EXPECT_EQ(listing(), (std::set<std::string>{"tazu.pun", kLock}));

    // The holder is done: it removes its lock, then lets go.
    unlink(kLock);
    close(held);
    close(release[1]);
    int status = -1;
    waitpid(pid, &status, 0);
    close(report[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the next save works";
    EXPECT_EQ(ranksOf(readFile("tazu.pun")), "ana 500\nbea 400\nneu 350\ncarla 300\nsec 250\n")
        << "the entry of the failed save is not lost";
}

// The lock is a file that only those who may write the scores can open: a
// player who may only read them cannot hold up a save, however many locks
// that player takes on whatever it can open.
TEST(ScoreLockFile, AnotherUserHoldingEveryLockItCanTakeDoesNotHoldUpTheSave)
{
    TestUser other, owner;
    ASSERT_TRUE(other.made() && owner.made());
    struct {
        const char *what;
        bool staleLock;   // a lock file left by a killed save of root's
        bool sticky;      // a directory all may write, sticky as /tmp: the other user makes the lock file
    } rounds[] = {
        {"no lock file between saves", false, false},
        {"a lock file left by a killed save", true, false},
        {"a sticky directory where the other user made the lock file first", false, true},
    };
    for (const auto &round : rounds) {
        SCOPED_TRACE(round.what);
        const bool staleLock = round.staleLock;
        ScoreCwd dir;
        ASSERT_EQ(chmod(".", round.sticky ? 01777 : 0755), 0);
        writeFile("tazu.pun", fileOf(kFive, "old"));
        if (round.sticky) {
            ASSERT_EQ(chown("tazu.pun", owner.uid, owner.gid), 0);
        }
        if (staleLock) {
            int fd = open(kLock, O_RDWR | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(fd, 0);
            close(fd);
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
            std::vector<std::string> names = {".", "tazu.pun", kLock};
            for (const std::string &n : listing())
                names.push_back(n);
            for (const std::string &n : names) {
                for (int flags : {O_RDWR, O_RDONLY, O_RDWR | O_CREAT}) {
                    int fd = open(n.c_str(), flags | O_NONBLOCK, 0666);
                    if (fd < 0)
                        continue;
                    held += flock(fd, LOCK_EX | LOCK_NB) == 0;
                    struct flock range = {};
                    range.l_type = (flags & O_ACCMODE) == O_RDWR ? F_WRLCK : F_RDLCK;
                    held += fcntl(fd, F_SETLK, &range) == 0;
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
        EXPECT_GE(held, round.sticky ? 4 : 3) << "the other user holds locks on the directory and the score file";
        EXPECT_EQ(listing().count(kLock), staleLock || round.sticky ? 1u : 0u)
            << "and made a lock file of its own only where it may";

        // In the sticky directory the save is the owner's, who can neither
        // open nor remove the other user's lock file: it saves without one.
        ChildResult r = saveIn(kFive, 350, "neu", [&] {
            if (round.sticky)
                owner.become();
        });
        EXPECT_EQ(r.status, 0) << "the save goes through";
        EXPECT_EQ(ranksOf(readFile("tazu.pun")), "ana 500\nbea 400\nneu 350\ncarla 300\ndora 200\n");
        const std::set<std::string> left =
            round.sticky ? std::set<std::string>{"tazu.pun", kLock} : std::set<std::string>{"tazu.pun"};
        EXPECT_EQ(listing(), left) << "the save's own lock went with it";
        close(release[1]);
        close(told[0]);
        waitpid(pid, nullptr, 0);
    }
}

TEST(ScoreLockFile, TheLockHasTheFilesOwnerAndGroupAndOpensOnlyToItsWriters)
{
    TestUser owner;
    ASSERT_TRUE(owner.made());
    struct {
        const char *what;
        bool file;
        mode_t fileMode;
        mode_t lockMode;
    } cases[] = {
        {"0644: the owner only", true, 0644, 0600},
        {"0664: the owner and the group", true, 0664, 0660},
        {"0666: everyone", true, 0666, 0666},
        {"0640: the owner only", true, 0640, 0600},
        {"0622: writers who may not read", true, 0622, 0666},
        {"no file yet: as a file the umask lets the owner write", false, 0, 0600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScoreCwd dir;
        if (c.file) {
            writeFile("tazu.pun", fileOf(kFive, "old"));
            ASSERT_EQ(chown("tazu.pun", owner.uid, owner.gid), 0);
            ASSERT_EQ(chmod("tazu.pun", c.fileMode), 0);
        }
        // A root save stopped while it holds the lock.
        int told[2];
        ASSERT_EQ(pipe(told), 0);
        pid_t pid = forkChild();
        if (pid == 0) {
            alarm(20);
            umask(022);
            close(told[0]);
            stallFd = told[1];
            stallAt = Stall::AtFsync;
            setTable(kFive, "old");
            snprintf(VARI, sizeof VARI, "neu");
            deziv1::anotar(350);
            deziv1::guardar_puntos();
            _exit(0);
        }
        close(told[1]);
        char got = 0;
        ASSERT_EQ(read(told[0], &got, 1), 1) << "the save never reached its fsync";
        close(told[0]);
        struct stat st = statOf(kLock);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.lockMode);
        EXPECT_EQ(st.st_uid, c.file ? owner.uid : 0u) << "the score file's owner";
        EXPECT_EQ(st.st_gid, c.file ? owner.gid : 0u) << "and its group";
    }
}

// Side files hold the entries of runs that could not save them; the next
// save merges them and removes them, like the leftovers of its own kind.
TEST(ScoreSideFiles, TheNextSaveMergesThemAndRemovesThem)
{
    auto entry = [](const char *name, int32_t score) {
        std::string e;
        for (int b = 0; b < 4; b++)
            e += (char)(((uint32_t)score >> (8 * b)) & 0xFF);
        return e + slotOf(name);
    };
    struct {
        const char *what;
        std::vector<std::string> sides;
        const char *after;
        size_t left;   // side files still there
    } cases[] = {
        {"one entry", {entry("side", 450)}, "ana 500\nside 450\nbea 400\nneu 350\ncarla 300\n", 0},
        {"two files, one with two entries",
         {entry("uno", 600), entry("dos", 150) + entry("tres", 420)},
         "uno 600\nana 500\ntres 420\nbea 400\nneu 350\n", 0},
        {"not whole entries: a torn leftover, removed with nothing merged", {"odd bytes"},
         "ana 500\nbea 400\nneu 350\ncarla 300\ndora 200\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScoreCwd dir;
        writeFile("tazu.pun", fileOf(kFive, "old"));
        const char *suffixes[] = {"AAAAAA", "BBBBBB"};
        for (size_t i = 0; i < c.sides.size(); i++)
            writeFile(std::string("tazu.pun.deziv1-pending.") + suffixes[i], c.sides[i]);
        ChildResult r = saveIn(kFive, 350, "neu");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(ranksOf(readFile("tazu.pun")), c.after);
        EXPECT_EQ(ranksOf(r.out), c.after) << "the table in memory is the merged one";
        EXPECT_EQ(listing().size(), 1 + c.left);
    }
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
    const std::string after =
        fileOf({{{"ana", 500}, {"bea", 400}, {"neu", 350}, {"carla", 300}, {"dora", 200}}}, "carla");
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
        ChildResult r = saveIn(kFive, 350, "neu");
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
        Stall at;
        int signal;
    } cases[] = {
        {Stall::AtFsync, SIGKILL}, {Stall::AtFsync, SIGTERM},  {Stall::AtFsync, SIGINT},
        {Stall::AtFsync, SIGHUP},  {Stall::AtRename, SIGKILL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.at == Stall::AtFsync ? "fsync" : "rename") + ", signal " +
                     std::to_string(c.signal));
        ScoreCwd dir;
        writeFile("tazu.pun", old);
        // Files of the player's that only look like a save's.
        writeFile("tazu.pun.backup", "mine");
        writeFile("tazu.pun.deziv1-tmp", "mine too");
        int told[2];
        ASSERT_EQ(pipe(told), 0);
        pid_t pid = forkChild();
        if (pid == 0) {
            alarm(20);
            close(told[0]);
            stallFd = told[1];
            stallAt = c.at;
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
        EXPECT_EQ(left.size(), 5u) << "the killed save left its temporary file and its lock";
        EXPECT_EQ(left.count(kLock), 1u);
        EXPECT_EQ(readFile("tazu.pun"), old) << "the table is never torn";
        std::string temp;
        for (const std::string &n : left)
            if (n.rfind("tazu.pun.deziv1-tmp.", 0) == 0)
                temp = n;
        EXPECT_EQ(temp.size(), strlen("tazu.pun.deziv1-tmp.") + 6) << "named as the game's own";

        ChildResult next = saveIn(kFive, 250, "next");
        EXPECT_EQ(next.status, 0);
        EXPECT_EQ(listing(), (std::set<std::string>{"tazu.pun", "tazu.pun.backup", "tazu.pun.deziv1-tmp"}))
            << "the leftover is gone, the player's files stay";
        EXPECT_EQ(ranksOf(readFile("tazu.pun")), "ana 500\nbea 400\ncarla 300\nnext 250\ndora 200\n");
        EXPECT_EQ(readFile("tazu.pun.backup"), "mine");
    }
}
