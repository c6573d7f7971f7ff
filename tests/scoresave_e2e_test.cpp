// The real game saving its scores where that is hard: four copies saving at
// the same moment on a disk that takes 300 ms for every file operation, a
// lock that another save holds past the wait or through the quit, files
// another user planted in a shared play directory, and a play directory
// where nothing at all can be written.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
// After gtest: Xlib's None would clash with its own.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "files.h"
#include "gamerun.h"
#include "keys.h"
#include "procs.h"
#include "screen.h"
#include "statehome.h"
#include "testsheet.h"
#include "users.h"
#include "xserver.h"

using Clock = std::chrono::steady_clock;


// ---- what the files hold ------------------------------------------------------------------

struct Rank {
    std::string name;   // as typed: blanks of drop keys still queued come before it
    int32_t score;
};

static int32_t scoreAt(const std::string &bytes, size_t at)
{
    uint32_t v = 0;
    for (int b = 0; b < 4; b++)
        v |= (uint32_t)(unsigned char)bytes[at + b] << (8 * b);
    return (int32_t)v;
}

static std::string typed(std::string name)
{
    name = name.substr(0, name.find('\0'));
    size_t first = name.find_first_not_of(' ');
    return first == std::string::npos ? "" : name.substr(first);
}

static std::vector<Rank> ranksIn(const std::string &file)
{
    std::vector<Rank> ranks;
    for (int r = 0; r < 5 && file.size() == 68; r++) {
        std::string slot;
        for (int i = 0; i < 8; i++)
            slot += file[20 + 6 * i + r];
        ranks.push_back({typed(slot), scoreAt(file, 4 * r)});
    }
    return ranks;
}

static std::set<std::string> namesIn(const std::string &file)
{
    std::set<std::string> names;
    for (const Rank &r : ranksIn(file))
        if (r.score > 0)
            names.insert(r.name);
    return names;
}

// The names in a directory that the score save could take for its own.
static std::set<std::string> scoreFiles(const std::string &dir)
{
    std::set<std::string> found;
    for (const std::string &n : listing(dir))
        if (n.rfind("tazu.pun", 0) == 0 || n.find(".deziv1-") != std::string::npos)
            found.insert(n);
    return found;
}

// ---- playing --------------------------------------------------------------------------------

// Pieces that never line up three alike, so that dropping them all in the
// middle lane ends a game after four.
static void dealQuickGames(GameRun &g)
{
    g.randomValues = dealing({"645", "312"});
}

static std::vector<std::string> preloads(bool slow)
{
    std::string list = std::string(slow ? getenv("SLOWFS_PRELOAD") : "");
    for (const char *p : {"FAKEDSP_PRELOAD", "FAKERAND_PRELOAD"})
        if (const char *v = getenv(p))
            list += (list.empty() ? "" : ":") + std::string(v);
    std::vector<std::string> env = {"LD_PRELOAD=" + list};
    if (slow) {
        env.push_back("SLOWFS_NAME=tazu.pun");
        env.push_back("SLOWFS_MICROS=300000");
    }
    return env;
}

// A lock held the way another copy of the game stuck in its save holds it:
// a write lock on the whole score file, made empty when there is none.
struct HeldLock {
    int fd = -1;
    explicit HeldLock(const std::string &dir)
    {
        fd = open((dir + "/tazu.pun").c_str(), O_RDWR | O_CREAT, 0644);
        struct flock whole = {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &whole) != 0) {
            close(fd);
            fd = -1;
        }
    }
    void release()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    ~HeldLock() { release(); }
};

// ---- the cases ---------------------------------------------------------------------------------

TEST(ScoreSaves, FourCopiesSavingAtOnceOnASlowDiskAllGetThrough)
{
    StateHome state;
    constexpr int kCopies = 4;
    const char *names[kCopies] = {"uno", "dos", "tres", "cuatro"};
    std::unique_ptr<GameRun> runs[kCopies];
    for (int i = 0; i < kCopies; i++) {
        runs[i] = std::make_unique<GameRun>();
        if (i > 0)
            runs[i]->dir = runs[0]->dir;
        dealQuickGames(*runs[i]);
        ASSERT_TRUE(runs[i]->start(preloads(true))) << "copy " << i;
        ASSERT_TRUE(waitForPlay(*runs[i], 20)) << "copy " << i;
        // Each waits until its turn comes, so no game ends unseen.
        kill(runs[i]->pid, SIGSTOP);
    }
    // Every copy to its name entry, the name typed, Return not yet.
    for (int i = 0; i < kCopies; i++) {
        kill(runs[i]->pid, SIGCONT);
        ASSERT_TRUE(endGame(*runs[i], names[i], false)) << "copy " << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // Return to each in turn, as fast as the focus moves: the saves overlap.
    auto t0 = Clock::now();
    for (int i = 0; i < kCopies; i++) {
        bringUp(*runs[i]);
        tapKey(XK_Return);
    }
    const std::string file = runs[0]->dir + "/tazu.pun";
    std::set<std::string> all(names, names + kCopies);
    bool saved = waitUntil([&] { return namesIn(readFile(file)) == all; }, 120, 0.1);
    double took = secondsSince(t0);
    printf("the four saves took %.1f s on the slow disk\n", took);
    EXPECT_TRUE(saved) << "every entry in the file";
    std::set<std::string> got = namesIn(readFile(file));
    for (const char *n : names)
        EXPECT_EQ(got.count(n), 1u) << n;
    EXPECT_TRUE(waitUntil([&] { return state.records() == 0; }, 10)) << "nothing left waiting";
    for (int i = 0; i < kCopies; i++) {
        bringUp(*runs[i]);
        EXPECT_EQ(runs[i]->quit(40), 0) << "copy " << i;
    }
}

// A lock held past the wait: the save fails and the entry stays pending.
// Released before Escape, the last try at quit writes it; held through the
// quit, it waits in the player's store, and the next start merges it.
TEST(ScoreSaves, AnEntryNoSaveCouldWriteIsWrittenAtQuitOrByTheNextStart)
{
    for (bool releasedBeforeQuit : {true, false}) {
        SCOPED_TRACE(releasedBeforeQuit ? "released before Escape" : "held through the quit");
        StateHome state;
        GameRun g;
        dealQuickGames(g);
        ASSERT_TRUE(g.start(preloads(false)));
        ASSERT_TRUE(waitForPlay(g));
        HeldLock lock(g.dir);
        ASSERT_GE(lock.fd, 0);
        ASSERT_TRUE(endGame(g, "ZQ"));
        // The wait, the message, the table, then the next game.
        ASSERT_TRUE(waitForPlay(g, 40)) << "the next game";
        const std::string file = g.dir + "/tazu.pun";
        EXPECT_EQ(readFile(file), "") << "nothing written while the lock was held";
        if (releasedBeforeQuit)
            lock.release();
        EXPECT_EQ(g.quit(40), 0);
        if (releasedBeforeQuit) {
            std::vector<Rank> ranks = ranksIn(readFile(file));
            ASSERT_EQ(ranks.size(), 5u);
            EXPECT_EQ(ranks[0].name, "ZQ") << "written at quit";
            EXPECT_GT(ranks[0].score, 0);
            EXPECT_EQ(state.records(), 0);
            continue;
        }
        EXPECT_EQ(readFile(file), "");
        EXPECT_EQ(state.records(), 1) << "the entry waits in the player's store";
        EXPECT_EQ(listing(g.dir).count("tazu.pun"), 1u);
        EXPECT_EQ(g.out().find("perdida"), std::string::npos) << "no console line: the entry is not lost";
        lock.release();

        // The next start in that directory merges it and removes the side file.
        GameRun next;
        next.dir = g.dir;
        ASSERT_TRUE(next.start(preloads(false))) << next.out() << next.err();
        ASSERT_TRUE(waitUntil([&] { return !ranksIn(readFile(file)).empty(); }, 10));
        std::vector<Rank> ranks = ranksIn(readFile(file));
        EXPECT_EQ(ranks[0].name, "ZQ");
        EXPECT_GT(ranks[0].score, 0);
        EXPECT_EQ(ranks[1].score, 0) << "once";
        // Removed once the table that holds it is in place.
        EXPECT_TRUE(waitUntil([&] { return state.records() == 0; }, 5)) << "merged and removed";
        EXPECT_TRUE(waitForPlay(next, 15));
        EXPECT_EQ(next.quit(), 0);
    }
}

// The game and its preloads copied where any user may run them: the build
// tree may lie under a home that only its owner can enter (/root).
struct StagedForAnyone {
    std::string dir, game, preload;
    StagedForAnyone()
    {
        char name[] = "/tmp/deziv1-staged-XXXXXX";
        if (!mkdtemp(name))
            return;
        chmod(name, 0755);
        dir = name;
        namespace fs = std::filesystem;
        auto stage = [&](const char *from) {
            std::string to = dir + "/" + fs::path(from).filename().string();
            std::error_code e;
            fs::copy_file(from, to, fs::copy_options::overwrite_existing, e);
            chmod(to.c_str(), 0755);
            return e ? std::string() : to;
        };
        if (const char *bin = getenv("DEZIV1_BIN"))
            game = stage(bin);
        for (const char *p : {"FAKEDSP_PRELOAD", "FAKERAND_PRELOAD"}) {
            std::string list = getenv(p) ? getenv(p) : "";
            for (size_t at = 0; at < list.size();) {
                size_t end = std::min(list.find(':', at), list.size());
                std::string copy = stage(list.substr(at, end - at).c_str());
                preload += (preload.empty() ? "" : ":") + copy;
                at = end + 1;
            }
        }
    }
    ~StagedForAnyone()
    {
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }
};

TEST(ScoreSaves, WhereNothingCanBeWrittenOneConsoleLineNamesTheLostEntry)
{
    StateHome state;   // root's: the player has no store either
    StagedForAnyone staged;
    ASSERT_FALSE(staged.game.empty()) << "the game could not be copied";
    // GameRun starts the game that DEZIV1_BIN names.
    std::string built = getenv("DEZIV1_BIN");
    setenv("DEZIV1_BIN", staged.game.c_str(), 1);
    struct Restore {
        std::string bin;
        ~Restore() { setenv("DEZIV1_BIN", bin.c_str(), 1); }
    } restore{built};

    TestUser player;
    ASSERT_TRUE(player.made());
    GameRun g;
    dealQuickGames(g);
    // A directory the player may read and enter but not write, logs that
    // the game opens before it becomes the player.
    g.asChild = [&] { player.become(); };
    g.prepare = [&](const std::string &dir) { chmod(dir.c_str(), 0555); };
    ASSERT_TRUE(g.start({"LD_PRELOAD=" + staged.preload}));
    ASSERT_TRUE(waitForPlay(g));
    ASSERT_TRUE(endGame(g, "ZQ"));
    ASSERT_TRUE(waitForPlay(g, 30)) << "the next game";
    EXPECT_EQ(g.quit(40), 0);
    std::string out = g.out();
    std::smatch m;
    std::regex line("Error archivo MAX\\.PUN: puntuacion perdida: *ZQ ([0-9]+)\n");
    ASSERT_TRUE(std::regex_search(out, m, line)) << out;
    EXPECT_GT(std::stol(m[1]), 0);
    EXPECT_EQ(std::regex_search(m.suffix().str(), line), false) << "one line";
    EXPECT_EQ(scoreFiles(g.dir), std::set<std::string>{}) << "nothing added";
}

// Another user plants, in a sticky play directory, files of the shapes the
// game once kept beside the table: forged entries, a FIFO, a lock, a
// temporary file of its own and one of another name. Root's game starts,
// saves and quits without merging, removing or waiting for any of them.
TEST(ScoreSaves, FilesAnotherUserPlantedAreNeitherMergedNorRemoved)
{
    StateHome state;
    TestUser other;
    ASSERT_TRUE(other.made());
    std::string forged;
    for (int32_t v : {99999999, 2147483647}) {
        for (int b = 0; b < 4; b++)
            forged += (char)(((uint32_t)v >> (8 * b)) & 0xFF);
        forged += std::string("\x1b[2J\0\0\0\0", 8);
    }
    std::set<std::string> planted;
    GameRun g;
    dealQuickGames(g);
    g.prepare = [&](const std::string &dir) {
        chmod(dir.c_str(), 01777);
        pid_t pid = forkChild();
        if (pid == 0) {
            other.become();
            for (int i = 0; i < 1100; i++) {
                char name[64];
                snprintf(name, sizeof name, "/tazu.pun.deziv1-pending.%06d", i);
                writeFile(dir + name, forged);
            }
            mkfifo((dir + "/tazu.pun.deziv1-pending.FIFOOO").c_str(), 0666);
            writeFile(dir + "/tazu.pun.deziv1-lock", "");
            writeFile(dir + "/tazu.pun.deziv1-tmp.abcdef", "theirs");
            writeFile(dir + "/thesis.tex.deziv1-tmp.abcdef", "their thesis");
            _exit(0);
        }
        waitpid(pid, nullptr, 0);
        planted = scoreFiles(dir);
    };
    ASSERT_TRUE(g.start(preloads(false)));
    ASSERT_TRUE(waitForPlay(g));
    ASSERT_TRUE(endGame(g, "ZQ"));
    ASSERT_TRUE(waitForPlay(g, 30)) << "the next game";
    EXPECT_EQ(g.quit(40), 0);
    std::vector<Rank> ranks = ranksIn(readFile(g.dir + "/tazu.pun"));
    ASSERT_EQ(ranks.size(), 5u);
    EXPECT_EQ(ranks[0].name, "ZQ");
    EXPECT_LT(ranks[0].score, 99999999) << "nothing forged";
    EXPECT_EQ(ranks[1].score, 0) << "nothing forged";
    std::set<std::string> now = scoreFiles(g.dir);
    now.erase("tazu.pun");
    EXPECT_EQ(now, planted) << "nothing planted removed";
    EXPECT_EQ(readFile(g.dir + "/thesis.tex.deziv1-tmp.abcdef"), "their thesis");
    EXPECT_EQ(g.out().find("MAX.PUN"), std::string::npos) << "no console line: every save excluded the others";
}
