// The score table: loading the file, a new entry with its name-entry
// screen, the rewrite of the file (and what the player sees when it fails)
// and the table screen, read back from the window of a private X server.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include "capture.h"
#include "deziv1.h"
#include "files.h"
#include "input_screen.h"
#include "keys.h"
#include "koraxx.h"
#include "procs.h"
#include "scoretable.h"
#include "screen.h"
#include "statehome.h"
#include "timing.h"
#include "users.h"
#include "xserver.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The watcher thread reads the window while the game blocks in name entry.
static const Status kThreads = XInitThreads();

constexpr int kBlack = 0, kWhite = 1, kBlue = 4, kCyan = 2, kYellow = 5, kRed = 7, kGrey = 8;
constexpr const char *kTitle = "MAXIMAS PUNTUACIONES";
constexpr const char *kDashes = "--------------------";
constexpr const char *kWriteError = "Error archivo MAX.PUN";
constexpr const char *kWaiting = "Esperando archivo MAX.PUN";

static void openOnce()
{
    static bool open = false;
    if (!open) {
        ASSERT_TRUE(kThreads);
        openScreenOnce();
        SETBUFFER = 1;
        paleta();
        focusWindow(Miventana);
        open = true;
    }
    useTestFont();
}

// Each case runs in an empty directory of its own, the file name being
// fixed, with a store of its own for the entries waiting to be saved.
struct ScoreCwd : ScratchDir {
    StateHome state;
    ScoreCwd() : ScratchDir("kora-scores", kEnter) {}
};

// ---- the table ---------------------------------------------------------------

static std::string slot(int r)
{
    std::string s;
    for (int i = 0; i < 8; i++)
        s += (char)deziv1::nombres[6 * i + r];
    return s;
}

static void setTable(const Table &t, const char *scratch = "")
{
    memset(deziv1::puntos, 0, sizeof deziv1::puntos);
    memset(deziv1::nombres, 0, sizeof deziv1::nombres);
    for (int r = 0; r <= 5; r++) {
        std::string s = slotOf(r < 5 ? t[r].name : scratch);
        for (int i = 0; i < 8; i++)
            deziv1::nombres[6 * i + r] = (unsigned char)s[i];
        if (r < 5)
            deziv1::puntos[r] = t[r].score;
    }
}

static void expectTable(const Table &t, const char *scratch)
{
    for (int r = 0; r < 5; r++) {
        EXPECT_EQ(deziv1::puntos[r], t[r].score) << "rank " << r + 1;
        EXPECT_EQ(slot(r), slotOf(t[r].name)) << "rank " << r + 1;
    }
    EXPECT_EQ(slot(5), slotOf(scratch)) << "scratch slot";
}

// ---- what the player should see -------------------------------------------

static void entryPanels(Expected &e)
{
    e.fill(kBlack);
    e.bar(3, 96, 317, 150, kBlue);
    e.bar(3, 10, 317, 50, kCyan);
    e.box(3, 10, 317, 150, kRed);
}

static void entryTexts(Expected &e, const std::string &typed)
{
    entryPanels(e);
    e.coreText(32, 24, "ESTAS ENTRE LOS CINCO PRIMEROS", kWhite, kBlue);
    e.coreText(70, 40, "ESCRIBE TU NOMBRE ", kWhite, kBlue);
    e.coreText(90, 75, ">", kWhite, kBlue);
    for (size_t i = 0; i < typed.size(); i++)
        e.coreText(90 + FONTXX * (1 + (int)i), 75, typed.substr(i, 1), kWhite, kBlue);
}

static XImage *entryScreen(const std::string &typed)
{
    Expected e;
    entryTexts(e, typed);
    return e.image();
}

// The name-entry screen as the player left it, with the save's word that
// it waits for another copy of the game.
static XImage *waitingScreen(const std::string &typed)
{
    Expected e;
    entryTexts(e, typed);
    e.glyphs(1, 1, kWaiting, kWhite, kBlue);
    return e.image();
}

static XImage *errorScreen()
{
    Expected e;
    entryPanels(e);
    e.glyphs(1, 1, kWriteError, kWhite, kBlue);
    return e.image();
}

static XImage *tableScreen(const Table &t)
{
    Expected e;
    e.fill(kBlack);
    e.box(20, 20, 300, 180, kYellow);
    e.glyphs(80, 40, kTitle, kYellow, kBlack);
    e.glyphs(80, 48, kDashes, kYellow, kBlack);
    for (int r = 0; r < 5; r++) {
        int ink = 2 + r;   // cyan, magenta, blue, yellow, green
        e.glyphs(110, 80 + 8 * r, slotOf(t[r].name), ink, kBlack);
        e.glyphs(194, 80 + 8 * r, std::to_string(t[r].score), ink, kBlack);
    }
    return e.image();
}

struct ImageDeleter {
    void operator()(XImage *i) const
    {
        if (i)
            XDestroyImage(i);
    }
};
using Image = std::unique_ptr<XImage, ImageDeleter>;

// ---- a game's end, played by a watching player --------------------------------

// The player watches the window from the test's own connection while
// puntuar runs: types the name when the entry screen shows, and notes when
// the error message and the table screen appear.
struct Play {
    std::string name;          // typed on the name-entry screen
    std::string end = "\r";    // the key that ends the line
    std::string screenshot;    // where to save the entry screen, if anywhere
    std::function<void()> atEntry;   // done once the entry screen shows, before typing

    Image entry, waiting, error, table;   // the window when each was recognised
    Image entryWant, waitingWant, errorWant, titleWant;
    Clock::time_point waitingAt, errorAt, tableAt, returnedAt;
    // When the grab before the one that first saw the table was asked for:
    // the server took that grab's picture, without the table, after this,
    // so the table showed no earlier; a busy machine can put this far before tableAt.
    Clock::time_point tableAfter;
    // What a busy machine added while puntuar ran: the seconds its thread
    // and the X server waited for a processor.
    double gameDelay = 0, serverDelay = 0;
};

static bool isEntryScreen(XImage *img)
{
    return XGetPixel(img, 300, 14) == bufferedPixel(kCyan) &&
           XGetPixel(img, 300, 120) == bufferedPixel(kBlue);
}

// A large image reaches the window in several requests: take the window
// once two looks a few milliseconds apart agree.
static Image settled(Display *d, Image img)
{
    for (int i = 0; i < 50; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Image again(grabRaw(d, Miventana));
        if (differences(again.get(), img.get()) == 0)
            break;
        img = std::move(again);
    }
    return img;
}

static void watch(Play &p)
{
    Display *d = testDisplay();
    auto deadline = Clock::now() + std::chrono::seconds(30);
    Clock::time_point askedBefore = Clock::now(), asked = askedBefore;
    for (; Clock::now() < deadline; askedBefore = asked) {
        asked = Clock::now();
        Image img(grabRaw(d, Miventana));
        auto now = Clock::now();
        if (!p.entry && isEntryScreen(img.get())) {
            if (p.atEntry)
                p.atEntry();
            typeText(p.name.c_str());
            // Wait for the whole echo, then look at the screen once more.
            auto until = Clock::now() + std::chrono::seconds(3);
            do {
                img.reset(grabRaw(d, Miventana));
            } while (differences(img.get(), p.entryWant.get()) && Clock::now() < until);
            if (!p.screenshot.empty())
                saveWindowPng(Miventana, p.screenshot);
            p.entry = std::move(img);
            typeText(p.end.c_str());
            continue;
        }
        if (!p.waiting && !p.error && differences(img.get(), p.waitingWant.get(), 0, 0, 204, 10) == 0) {
            p.waitingAt = now;
            p.waiting = settled(d, std::move(img));
            if (const char *shots = getenv("KORA_SHOT_DIR"))
                saveWindowPng(Miventana, std::string(shots) + "/save-waiting-d" + std::to_string(testDepth()) +
                                             ".png");
            continue;
        }
        if (!p.error && differences(img.get(), p.errorWant.get(), 0, 0, 204, 10) == 0) {
            p.errorAt = now;
            p.error = settled(d, std::move(img));
            continue;
        }
        if (differences(img.get(), p.titleWant.get(), 80, 40, 160, 16) == 0) {
            p.tableAt = now;
            p.tableAfter = askedBefore;
            p.table = settled(d, std::move(img));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

static void play(Play &p, int32_t score)
{
    SETBUFFER = 1;
    paleta();
    clear(kGrey);
    redraw();
    XSync(Midisplay, True);   // nothing left over from earlier keys
    p.entryWant.reset(entryScreen(p.name));
    p.waitingWant.reset(waitingScreen(p.name));
    p.errorWant.reset(errorScreen());
    p.titleWant.reset(tableScreen(kEmpty));
    std::thread player(watch, std::ref(p));
    double game0 = runDelay(), server0 = runDelayOf(testServerPid());
    deziv1::puntuar(score);
    p.returnedAt = Clock::now();
    p.gameDelay = runDelay() - game0;
    p.serverDelay = runDelayOf(testServerPid()) - server0;
    player.join();
    EXPECT_EQ(SETBUFFER, 1);
}

static double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The table screen as the player saw it, held for 2.8 s.
static void expectTableScreen(const Play &p, const Table &t)
{
    ASSERT_TRUE(p.table) << "the table screen never showed";
    Image want(tableScreen(t));
    std::string why;
    EXPECT_EQ(differences(p.table.get(), want.get(), &why), 0) << why;
    // The hold is a wait of 70 ticks, 2.79 to 2.80 s, begun as the table is
    // sent; the server shows it once it carries the request out, which a
    // server that waited for a processor does later, and a grab of the
    // whole window it serves first takes it well under kServerTurn.
    constexpr double kShortestHold = 2.79, kServerTurn = 0.05;
    EXPECT_GE(seconds(p.tableAfter, p.returnedAt), kShortestHold - kServerTurn - p.serverDelay)
        << "the server waited " << p.serverDelay << " s for a processor";
    // Drawing the table and returning take well under half a second on a
    // processor of their own.
    constexpr double kBeyondHold = 0.5;
    EXPECT_LT(seconds(p.tableAt, p.returnedAt), 2.80 + kBeyondHold + p.gameDelay)
        << "puntuar's thread waited " << p.gameDelay << " s for a processor";
}

static void expectEntryScreen(const Play &p)
{
    ASSERT_TRUE(p.entry) << "the name-entry screen never showed";
    std::string why;
    EXPECT_EQ(differences(p.entry.get(), p.entryWant.get(), &why), 0) << why;
}

// ---- scores that do not enter the table ------------------------------------------

TEST(ScoresQualify, AScoreNotAboveTheFifthShowsTheTableAndWritesNothing)
{
    openOnce();
    struct {
        const char *what;
        Table table;
        int32_t score;
    } cases[] = {
        {"equal to the fifth", kFive, 100},
        {"fresh table, score 0", kEmpty, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScoreCwd dir;
        setTable(c.table, "scr");
        Play p;
        play(p, c.score);
        EXPECT_FALSE(p.entry) << "no name entry";
        EXPECT_FALSE(p.error);
        expectTableScreen(p, c.table);
        expectTable(c.table, "scr");
        EXPECT_TRUE(listing().empty()) << "no file written";
    }
}

// ---- a new entry -------------------------------------------------------------------

struct RankCase {
    const char *what;
    int32_t score;
    const char *typed;
    const char *end;
    Table after;
    const char *scratch;   // what the last swap leaves in slot 5
};

static const RankCase kRankCases[] = {
    {"a new best moves up four places", 600, "Zoe", "\r",
     {{{"Zoe", 600}, {"ana", 500}, {"bea", 400}, {"carla", 300}, {"dora", 200}}}, "ana"},
    {"a tie goes below, Escape ends the name", 300, "tie", "\x1b",
     {{{"ana", 500}, {"bea", 400}, {"carla", 300}, {"tie", 300}, {"dora", 200}}}, "dora"},
    {"ten letters keep seven", 150, "abcdefghij", "\r",
     {{{"ana", 500}, {"bea", 400}, {"carla", 300}, {"dora", 200}, {"abcdefg", 150}}}, ""},
    {"Return at once", 101, "", "\r",
     {{{"ana", 500}, {"bea", 400}, {"carla", 300}, {"dora", 200}, {"", 101}}}, ""},
};

TEST(ScoresRanks, ANewEntryIsNamedMovedToItsPlaceAndWritten)
{
    openOnce();
    for (const RankCase &c : kRankCases) {
        SCOPED_TRACE(c.what);
        ScoreCwd dir;
        setTable(kFive);
        Play p;
        p.name = c.typed;
        p.end = c.end;
        play(p, c.score);
        expectEntryScreen(p);
        EXPECT_FALSE(p.error);
        expectTable(c.after, c.scratch);
        expectTableScreen(p, c.after);
        EXPECT_EQ(readFile("tazu.pun"), fileOf(c.after, c.scratch));
        EXPECT_EQ(listing(), std::set<std::string>{"tazu.pun"}) << "no temporary file left";
    }
}

TEST(ScoresRanks, TheFileWrittenByOneRunIsReadBackByTheNext)
{
    openOnce();
    ScoreCwd dir;
    setTable(kFive, "old");
    Play p;
    p.name = "Pia";
    play(p, 250);
    EXPECT_EQ(deziv1::puntos[5], 200) << "the scratch score after the last swap";
    int32_t scores[5];
    unsigned char names[48];
    memcpy(scores, deziv1::puntos, sizeof scores);
    memcpy(names, deziv1::nombres, sizeof names);
    ASSERT_EQ(readFile("tazu.pun").size(), 68u);

    memset(deziv1::puntos, 0, sizeof deziv1::puntos);
    memset(deziv1::nombres, 0, sizeof deziv1::nombres);
    deziv1::cargar_puntos();
    EXPECT_EQ(memcmp(scores, deziv1::puntos, sizeof scores), 0);
    EXPECT_EQ(memcmp(names, deziv1::nombres, sizeof names), 0) << "scratch slot included";
    EXPECT_EQ(slot(5), slotOf("dora"));
}

TEST(ScoresRanks, ALinkedScoreFileIsRewrittenThroughTheLink)
{
    openOnce();
    ScoreCwd dir;
    fs::create_directory("store");
    writeFile("store/tazu.pun", fileOf(kFive, ""));
    fs::create_symlink("store/tazu.pun", "tazu.pun");
    setTable(kFive);
    Play p;
    p.name = "lia";
    play(p, 120);
    const Table after = {{{"ana", 500}, {"bea", 400}, {"carla", 300}, {"dora", 200}, {"lia", 120}}};
    EXPECT_TRUE(fs::is_symlink("tazu.pun"));
    EXPECT_EQ(readFile("store/tazu.pun"), fileOf(after, ""));
    EXPECT_EQ(listing("store"), std::set<std::string>{"tazu.pun"});
    EXPECT_EQ(listing(), (std::set<std::string>{"store", "tazu.pun"}));
}

// ---- loading at start-up -------------------------------------------------------------

TEST(ScoresFile, LoadingFillsWhatTheFileHolds)
{
    openOnce();
    const std::string full = fileOf(kFive, "tmp");
    struct {
        const char *what;
        std::string bytes;
        Table table;
        const char *scratch;
    } cases[] = {
        {"68 bytes", full, kFive, "tmp"},
        {"longer files ignore the rest", full + std::string(40, 'x'), kFive, "tmp"},
        {"20 bytes: the scores only", full.substr(0, 20),
         {{{"", 500}, {"", 400}, {"", 300}, {"", 200}, {"", 100}}}, ""},
        // Bytes 20..37 hold character 0 of every slot, then character 1, ...
        {"38 bytes: the first three characters", full.substr(0, 38),
         {{{"ana", 500}, {"bea", 400}, {"car", 300}, {"dor", 200}, {"eva", 100}}}, "tmp"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScoreCwd dir;
        writeFile("tazu.pun", c.bytes);
        setTable(kEmpty);
        deziv1::puntos[5] = 77;
        deziv1::cargar_puntos();
        expectTable(c.table, c.scratch);
        EXPECT_EQ(deziv1::puntos[5], 77) << "never in the file";
        EXPECT_EQ(readFile("tazu.pun"), c.bytes) << "loading leaves the file alone";
    }
}

TEST(ScoresFile, AShortFileLeavesTheRestAsItWas)
{
    openOnce();
    ScoreCwd dir;
    writeFile("tazu.pun", std::string("\x01\x02\x00\x00\x05\x06", 6));
    setTable(kFive, "tmp");
    deziv1::puntos[1] = 0x12345678;
    deziv1::cargar_puntos();
    // The second score gets its two low bytes from the file, little-endian.
    expectTable({{{"ana", 0x0201}, {"bea", 0x12340605}, {"carla", 300}, {"dora", 200}, {"eva", 100}}},
                "tmp");
}

TEST(ScoresFile, AMissingFileLeavesAnAllZeroTableAndReportsCode2)
{
    openOnce();
    ScoreCwd dir;
    setTable(kEmpty);
    SETBUFFER = 1;
    clear(kGrey);
    INK = kWhite;
    PAPER = kBlack;
    deziv1::cargar_puntos();
    expectTable(kEmpty, "");
    redraw();
    Expected e;
    e.fill(kGrey);
    e.glyphs(0, 0, "Fichero no encontrado", kWhite, kBlack);
    Image want(e.image());
    Grab g(Miventana, 0, 0, 640, 480);
    std::string why;
    EXPECT_EQ(differences(g.image, want.get(), &why), 0) << why;
    EXPECT_TRUE(listing().empty());
}

// ---- a file that cannot be written -----------------------------------------------

// Lowers a soft limit of the process for the time of one call.
struct Limit {
    int resource;
    rlimit saved;
    Limit(int res, rlim_t soft) : resource(res)
    {
        getrlimit(res, &saved);
        rlimit l = saved;
        l.rlim_cur = soft;
        setrlimit(res, &l);
    }
    ~Limit() { setrlimit(resource, &saved); }
};

static int lowestFreeFd()
{
    int fd = dup(0);
    close(fd);
    return fd;
}

enum class Fault {
    DirectoryGone,      // the directory was removed under the game
    NoDescriptorLeft,   // the temporary file cannot be opened
    NoRoomAtAll,        // the first byte does not fit
    NoRoomAfter20,      // the scores fit, the names do not
    FileIsDirectory,    // everything is written, but cannot replace tazu.pun
    LockHeld,           // another game's save holds the directory's lock
    LinkToDevice,       // tazu.pun links to a character device
    LinkToFifo,         // tazu.pun links to a FIFO
};

static void failToWrite(Fault fault)
{
    openOnce();
    ScoreCwd dir;
    const Table before = kFive;
    const std::string old = fileOf(before, "old");
    if (fault == Fault::DirectoryGone) {
        fs::create_directory("gone");
        fs::current_path("gone");
        fs::remove(dir.path + "/gone");
    } else if (fault == Fault::FileIsDirectory) {
        fs::create_directory("tazu.pun");
        writeFile("tazu.pun/keep", old);
    } else if (fault == Fault::LinkToDevice) {
        // The null device's numbers, as a node of the test's own.
        ASSERT_EQ(mknod("node", S_IFCHR | 0666, makedev(1, 3)), 0) << strerror(errno);
        fs::create_symlink("node", "tazu.pun");
    } else if (fault == Fault::LinkToFifo) {
        ASSERT_EQ(mkfifo("node", 0666), 0);
        fs::create_symlink("node", "tazu.pun");
    } else {
        writeFile("tazu.pun", old);
    }
    setTable(before, "old");
    // In the sanitizer build the first start and end of a thread of the
    // watching kind look its type up, which takes a descriptor: do that once
    // before the limits.
    Play idle;
    std::thread(+[](Play &) {}, std::ref(idle)).join();
    std::unique_ptr<Limit> limit;
    if (fault == Fault::NoDescriptorLeft)
        limit = std::make_unique<Limit>(RLIMIT_NOFILE, lowestFreeFd());
    if (fault == Fault::NoRoomAtAll || fault == Fault::NoRoomAfter20) {
        signal(SIGXFSZ, SIG_IGN);
        limit = std::make_unique<Limit>(RLIMIT_FSIZE, fault == Fault::NoRoomAtAll ? 0 : 20);
    }
    int lock = -1;
    if (fault == Fault::LockHeld) {
        // As a save holds it: a write lock on the whole file.
        lock = open("tazu.pun", O_RDWR);
        struct flock whole = {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        ASSERT_EQ(fcntl(lock, F_OFD_SETLK, &whole), 0);
    }
    Play p;
    p.name = "neu";
    play(p, 350);
    limit.reset();
    if (lock >= 0)
        close(lock);

    const Table after = {{{"ana", 500}, {"bea", 400}, {"neu", 350}, {"carla", 300}, {"dora", 200}}};
    expectEntryScreen(p);
    ASSERT_TRUE(p.error) << "the write error never showed";
    std::string why;
    EXPECT_EQ(differences(p.error.get(), p.errorWant.get(), &why), 0) << why;
    if (fault == Fault::LockHeld) {
        // The save said that it waits, for as long as another save may take.
        ASSERT_TRUE(p.waiting) << "the wait was never shown";
        EXPECT_EQ(differences(p.waiting.get(), p.waitingWant.get(), &why), 0) << why;
        double waited = seconds(p.waitingAt, p.errorAt);
        EXPECT_GT(waited, 11);
        EXPECT_LT(waited, 14);
    } else {
        EXPECT_FALSE(p.waiting) << "no wait where nothing holds the lock";
    }
    double shown = seconds(p.errorAt, p.tableAt);
    EXPECT_GT(shown, 2.9);
    EXPECT_LT(shown, 3.6);
    expectTable(after, "carla");
    expectTableScreen(p, after);

    switch (fault) {
    case Fault::DirectoryGone:
        EXPECT_TRUE(listing().empty());
        break;
    case Fault::FileIsDirectory:
        EXPECT_TRUE(fs::is_directory(dir.path + "/tazu.pun"));
        EXPECT_EQ(listing(dir.path + "/tazu.pun"), std::set<std::string>{"keep"});
        EXPECT_EQ(readFile(dir.path + "/tazu.pun/keep"), old);
        EXPECT_EQ(listing(dir.path), std::set<std::string>{"tazu.pun"}) << "no temporary file left";
        break;
    case Fault::LinkToDevice:
    case Fault::LinkToFifo: {
        struct stat st;
        ASSERT_EQ(lstat((dir.path + "/node").c_str(), &st), 0);
        EXPECT_TRUE(fault == Fault::LinkToDevice ? S_ISCHR(st.st_mode) : S_ISFIFO(st.st_mode));
        EXPECT_TRUE(fs::is_symlink(dir.path + "/tazu.pun"));
        EXPECT_EQ(listing(dir.path), (std::set<std::string>{"node", "tazu.pun"})) << "nothing added";
        break;
    }
    default:
        EXPECT_EQ(readFile(dir.path + "/tazu.pun"), old) << "the old table is intact";
        EXPECT_EQ(listing(dir.path), std::set<std::string>{"tazu.pun"}) << "no temporary file left";
        break;
    }
}

TEST(ScoresOpenFailure, DirectoryGone) { failToWrite(Fault::DirectoryGone); }
TEST(ScoresOpenFailure, NoDescriptorLeft) { failToWrite(Fault::NoDescriptorLeft); }
TEST(ScoresOpenFailure, TheLockIsHeldByAnotherGame) { failToWrite(Fault::LockHeld); }
TEST(ScoresOpenFailure, ALinkToADevice) { failToWrite(Fault::LinkToDevice); }
TEST(ScoresOpenFailure, ALinkToAFifo) { failToWrite(Fault::LinkToFifo); }
TEST(ScoresWriteFailure, NoRoomAtAll) { failToWrite(Fault::NoRoomAtAll); }
TEST(ScoresWriteFailure, NoRoomAfter20Bytes) { failToWrite(Fault::NoRoomAfter20); }
TEST(ScoresWriteFailure, FileIsADirectory) { failToWrite(Fault::FileIsDirectory); }

// ---- links that someone else plants -------------------------------------------------

// The game runs as root in a play directory that an unprivileged user may
// write. While it waits at the name entry, that user swaps a name on the
// way to the score file for a link into a root-only directory, whose file
// the save must leave as it is.
TEST(ScoresPlantedLink, ASaveNeverWritesThroughALinkSomeoneElsePlanted)
{
    openOnce();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    TestUser other;
    ASSERT_TRUE(other.made());
    const std::string old = fileOf(kFive, "old");
    const Table after = {{{"ana", 500}, {"bea", 400}, {"neu", 350}, {"carla", 300}, {"dora", 200}}};
    const std::string secret(228, '\x5a');
    enum Way { Refused, ElsewhereInItsOwnDirectory, Followed };
    struct {
        const char *what;
        const char *playIn;       // the game's directory, below the scratch one
        const char *swap;         // what the other user renames away, then links to the vault
        const char *rootLink;     // a link the game's own user made first: name, target
        const char *rootTarget;
        const char *vaultFile;    // the root-only file that must stay as it is, or be written
        Way way;
    } cases[] = {
        {"tazu.pun swapped for a link to a root-only file", "home/play", "home/play/tazu.pun", nullptr,
         nullptr, "vault/tazu.pun", Refused},
        {"a directory on the way swapped for a link", "home/play", "home/play/store", "tazu.pun",
         "store/tazu.pun", "vault/tazu.pun", Refused},
        {"the play directory itself swapped for a link", "home/play", "home/play", nullptr, nullptr,
         "vault/tazu.pun", ElsewhereInItsOwnDirectory},
        {"a link that the game's own user made is followed", "home/play", nullptr, "tazu.pun",
         "VAULT/tazu.pun", "vault/tazu.pun", Followed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScoreCwd dir;
        ASSERT_EQ(chmod(".", 0755), 0);
        // The other user's home, with the play directory in it.
        ASSERT_EQ(mkdir("home", 0755), 0);
        ASSERT_EQ(mkdir("home/play", 0755), 0);
        ASSERT_EQ(mkdir("home/play/store", 0755), 0);
        writeFile(c.rootLink ? "home/play/store/tazu.pun" : "home/play/tazu.pun", old);
        for (const char *mine : {"home", "home/play", "home/play/store", "home/play/store/tazu.pun",
                                 "home/play/tazu.pun"})
            if (lchown(mine, other.uid, other.gid) != 0 && errno != ENOENT)
                ADD_FAILURE() << mine << ": " << strerror(errno);
        // Root's own: the vault nobody else may enter, and its file.
        ASSERT_EQ(mkdir("vault", 0700), 0);
        writeFile("vault/tazu.pun", c.way == Followed ? old : secret);
        ASSERT_EQ(chmod("vault/tazu.pun", 0640), 0);
        const std::string vault = dir.path + "/vault";
        if (c.rootLink) {
            std::string target = c.rootTarget;
            if (target.rfind("VAULT", 0) == 0)
                target = vault + target.substr(5);
            ASSERT_EQ(symlink(target.c_str(), (std::string(c.playIn) + "/" + c.rootLink).c_str()), 0);
        }
        const std::string before = readFile(c.vaultFile);

        const std::string swap = c.swap ? dir.path + "/" + c.swap : "";
        const std::string swapAside = swap + ".away";
        const std::string link = c.swap && std::string(c.swap).find("tazu.pun") != std::string::npos
                                     ? vault + "/tazu.pun"
                                     : vault;
        fs::current_path(c.playIn);
        setTable(kFive, "old");
        Play p;
        p.name = "neu";
        if (c.swap)
            p.atEntry = [&] {
                pid_t pid = forkChild();
                if (pid == 0) {
                    other.become();
                    if (rename(swap.c_str(), swapAside.c_str()) != 0 || symlink(link.c_str(), swap.c_str()) != 0)
                        _exit(5);
                    _exit(0);
                }
                int status = -1;
                waitpid(pid, &status, 0);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's swap";
            };
        play(p, 350);
        fs::current_path(dir.path);

        expectEntryScreen(p);
        expectTable(after, "carla");
        expectTableScreen(p, after);
        EXPECT_EQ(bool(p.error), c.way == Refused) << "the message when the save is refused";
        struct stat st {
        };
        ASSERT_EQ(lstat(c.vaultFile, &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << "the root-only file keeps its mode";
        if (c.way == Followed) {
            EXPECT_EQ(readFile(c.vaultFile), fileOf(after, "carla")) << "written through the link, as always";
            EXPECT_TRUE(fs::is_symlink("home/play/tazu.pun"));
            continue;
        }
        EXPECT_EQ(readFile(c.vaultFile), before) << "the root-only file, byte for byte";
        EXPECT_EQ(listing("vault"), std::set<std::string>{"tazu.pun"}) << "nothing added beside it";
        EXPECT_TRUE(fs::is_symlink(swap)) << "the planted link is neither replaced nor removed";
        if (c.way == Refused) {
            // The entry is still this run's to save: the next save, made
            // somewhere it can be, takes it along.
            ASSERT_EQ(mkdir("next", 0755), 0);
            writeFile("next/tazu.pun", fileOf(kEmpty));
            fs::current_path("next");
            EXPECT_TRUE(deziv1::guardar_puntos());
            fs::current_path(dir.path);
            EXPECT_EQ(readFile("next/tazu.pun"), fileOf({{{"neu", 350}, {"", 0}, {"", 0}, {"", 0}, {"", 0}}}));
        }
        if (c.way == ElsewhereInItsOwnDirectory) {
            // The save stays with the directory the game plays in, wherever
            // it was moved.
            EXPECT_EQ(readFile(swapAside + "/tazu.pun"), fileOf(after, "carla"));
            EXPECT_EQ(listing(swapAside), (std::set<std::string>{"store", "tazu.pun"}));
        }
    }
}

// ---- the screens as the player sees them, with the game's own font ----------------

TEST(ScoresScreens, NameEntryAndTableScreensWithScreenshots)
{
    openOnce();
    memcpy(tabla, font8x8, sizeof tabla);
    ScoreCwd dir;
    setTable({{{"KORA", 9000}, {"Luz", 4200}, {"mar", 1500}, {"Nil", 900}, {"ona", 10}}});
    std::string suffix = testDepth() == 24 ? "" : "-d" + std::to_string(testDepth());
    Play p;
    p.name = "Pedro";
    p.screenshot = "/tmp/name-entry" + suffix + ".png";
    play(p, 2500);
    const Table after = {{{"KORA", 9000}, {"Luz", 4200}, {"Pedro", 2500}, {"mar", 1500}, {"Nil", 900}}};
    expectEntryScreen(p);
    expectTableScreen(p, after);
    saveWindowPng(Miventana, "/tmp/score-table" + suffix + ".png");
}
