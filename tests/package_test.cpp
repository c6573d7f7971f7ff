// The Debian package: built by `make deb` with the Debian tools, checked with lintian and
// by its file list, then installed with apt-get into a clean root of the release the
// machine runs, played there by an ordinary user on the test's X server, and removed again.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "files.h"
#include "gamerun.h"
#include "hardening.h"
#include "keys.h"
#include "picture.h"
#include "screen.h"
#include "shell.h"

namespace {

constexpr const char *kDataFiles[] = {"tazu1.pcx", "tazu2.pcx", "tazu3.pcx", "tazu4.pcx",
                                      "tazu5.pcx", "tazu6.pcx", "topaz.fon", "inicio.raw",
                                      "mover.raw", "bajar.raw", "romper.raw", "gameover.raw"};
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};
constexpr const char *kMetainfo = "usr/share/metainfo/org.deziv1.deziv1.metainfo.xml";
constexpr double kBuildSeconds = 600;
// The cached clean roots (debootstrap's minimal root of a release), one per release, made
// on first use: kBaseRoot-bookworm, kBaseRoot-trixie, kBaseRoot-sid.
constexpr const char *kBaseRoot = "/srv/deziv1-package-base";
constexpr const char *kMirror = "http://deb.debian.org/debian";
constexpr const char *kPlayer = "player";
constexpr const char *kPlayerHome = "/home/player";
constexpr const char *kPlayDir = "/home/player/.local/share/deziv1";
// The player's store of entries waiting to be saved: the player's data too.
constexpr const char *kStateDir = "/home/player/.local/state/deziv1";

// The well on the game screen: lanes 3 to 8 at x 242 + 32 (lane - 3), rows 2 to 15 at
// y 32 (row - 2); an empty cell shows the sheet's slot 8, at x 224, y 34 of the sheet.
constexpr int kCell = 32, kWellX = 242, kLanes = 6, kRows = 14;
constexpr int kEmptyX = 224, kEmptyY = 34;
constexpr double kCellMatch = 12;        // mean difference per channel for "the same picture"
constexpr int kGameScreenEmpties = 30;   // empty cells that make the window a game screen

std::string env(const char *name)
{
    const char *v = getenv(name);
    return v ? v : "";
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// deziv1_VERSION_ARCH.deb, as debian/changelog and dpkg name it.
std::string debName()
{
    std::string log = readFile(env("SOURCE_DIR") + "/debian/changelog");
    size_t open = log.find('('), close = log.find(')');
    std::string arch = shell("dpkg --print-architecture").out;
    arch = arch.substr(0, arch.find('\n'));
    return "deziv1_" + log.substr(open + 1, close - open - 1) + "_" + arch + ".deb";
}

// Builds the package with `make deb` into dir; the path of the .deb, or "" on failure.
std::string buildPackage(const std::string &dir)
{
    ShellResult r = shell("make -C " + shq(env("SOURCE_DIR")) + " deb DEB_DIR=" + shq(dir) +
                              " JOBS=8",
                          kBuildSeconds);
    std::string deb = dir + "/" + debName();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(exists(deb)) << r.out;
    return r.status == 0 && exists(deb) ? deb : "";
}

// The empty cells the window shows in the well, against the sheet's empty slot
// (depth 24: pixels are 0xRRGGBB).
int emptyCells(Window w, const Rgb &sheet)
{
    Grab g(w, 0, 0, 640, 480);
    if (!g.image)
        return 0;
    int empties = 0;
    for (int lane = 0; lane < kLanes; lane++)
        for (int row = 0; row < kRows; row++) {
            long sum = 0;
            for (int y = 0; y < kCell; y++)
                for (int x = 0; x < kCell; x++) {
                    unsigned long p = g.at(kWellX + kCell * lane + x, kCell * row + y);
                    const unsigned char *s = sheet.at(kEmptyX + x, kEmptyY + y);
                    sum += abs((int)(p >> 16 & 255) - s[0]) + abs((int)(p >> 8 & 255) - s[1]) +
                           abs((int)(p & 255) - s[2]);
                }
            empties += (double)sum / (kCell * kCell * 3) < kCellMatch;
        }
    return empties;
}

// Every path below root (not crossing into other file systems, leaving out the
// system's kernel and run-time folders) with its type, size and time of change.
std::map<std::string, std::string> *g_snapshot;
size_t g_rootLength;

int note(const char *path, const struct stat *st, int, struct FTW *)
{
    std::string p = path + g_rootLength;
    for (const char *skip : {"/proc", "/sys", "/dev", "/run"})
        if (p == skip || p.rfind(std::string(skip) + "/", 0) == 0)
            return 0;
    (*g_snapshot)[p.empty() ? "/" : p] =
        std::to_string(st->st_mode) + " " + std::to_string(st->st_size) + " " +
        std::to_string(st->st_mtim.tv_sec) + "." + std::to_string(st->st_mtim.tv_nsec);
    return 0;
}

std::map<std::string, std::string> snapshot(const std::string &root)
{
    std::map<std::string, std::string> s;
    g_snapshot = &s;
    g_rootLength = root.size();
    nftw(root.c_str(), note, 64, FTW_PHYS | FTW_MOUNT);
    return s;
}

// What changed between two snapshots: paths added, removed or altered.
std::vector<std::string> changes(const std::map<std::string, std::string> &before,
                                 const std::map<std::string, std::string> &after)
{
    std::vector<std::string> c;
    for (const auto &[path, what] : after) {
        auto b = before.find(path);
        if (b == before.end() || b->second != what)
            c.push_back(path);
    }
    for (const auto &[path, what] : before)
        if (!after.count(path))
            c.push_back(path);
    return c;
}

// The release this machine runs, as debootstrap names it: a stable release's
// VERSION_CODENAME; testing and unstable, which have no VERSION_ID, are "sid" (a package
// built on testing installs on unstable, not always the other way round).
std::string thisRelease()
{
    std::string codename, versionId;
    for (const std::string &l : lines(readFile("/etc/os-release"))) {
        if (l.rfind("VERSION_CODENAME=", 0) == 0)
            codename = l.substr(strlen("VERSION_CODENAME="));
        if (l.rfind("VERSION_ID=", 0) == 0)
            versionId = l.substr(strlen("VERSION_ID="));
    }
    return codename.empty() || versionId.empty() ? "sid" : codename;
}

// The clean root of the release, bootstrapped once into kBaseRoot-RELEASE and kept for the
// next run; its path, or "" with why filled in.
std::string baseRoot(const std::string &release, std::string *why)
{
    std::string base = std::string(kBaseRoot) + "-" + release;
    if (exists(base + "/usr/bin/apt-get"))
        return base;
    std::string fresh = base + ".new-" + std::to_string(getpid());
    ShellResult r = shell("mkdir -p /srv && debootstrap --variant=minbase " + shq(release) + " " +
                              shq(fresh) + " " + kMirror,
                          kBuildSeconds);
    if (r.status != 0) {
        *why = "debootstrap " + release + " failed:\n" + r.out;
        shell("rm -rf --one-file-system " + shq(fresh));
        return "";
    }
    if (rename(fresh.c_str(), base.c_str()) != 0)
        shell("rm -rf --one-file-system " + shq(fresh));
    if (!exists(base + "/usr/bin/apt-get")) {
        *why = "no apt-get in " + base;
        return "";
    }
    return base;
}

// A command run as root inside the root.
ShellResult inRoot(const std::string &root, const std::string &command, double seconds = 300)
{
    return shell("chroot " + shq(root) +
                     " env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive"
                     " LC_ALL=C.UTF-8 sh -c " + shq(command),
                 seconds);
}

struct Played {
    pid_t pid = 0;
    ~Played()
    {
        if (pid > 0) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

} // namespace

TEST(Package, BuildsLintianCleanInTheGamesLayout)
{
    ScratchDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    std::string deb = buildPackage(tmp.path + "/deb");
    ASSERT_FALSE(deb.empty());

    // lintian, informational and pedantic tags included: no error, no warning.
    std::string changes = deb.substr(0, deb.size() - 4) + ".changes";
    ShellResult lint = shell("lintian -I --pedantic " + shq(changes) + " 2>&1", 300);
    EXPECT_EQ(lint.status, 0) << lint.out;
    for (const std::string &l : lines(lint.out))
        EXPECT_FALSE(l.rfind("E: ", 0) == 0 || l.rfind("W: ", 0) == 0) << l;
    std::printf("lintian:\n%s\n", lint.out.c_str());

    // The games layout, file by file.
    std::set<std::string> expected = {
        "./usr/games/deziv1",
        "./usr/lib/games/deziv1/deziv1",
        "./usr/share/applications/deziv1.desktop",
        std::string("./") + kMetainfo,
        "./usr/share/man/man6/deziv1.6.gz",
        "./usr/share/doc/deziv1/copyright",
        "./usr/share/doc/deziv1/changelog.gz",
        "./usr/share/doc/deziv1/README.md",
    };
    for (const char *f : kDataFiles)
        expected.insert(std::string("./usr/share/games/deziv1/") + f);
    for (int s : kIconSizes)
        expected.insert("./usr/share/icons/hicolor/" + std::to_string(s) + "x" + std::to_string(s) +
                        "/apps/deziv1.png");
    ShellResult list = shell("dpkg-deb -c " + shq(deb));
    ASSERT_EQ(list.status, 0) << list.out;
    std::set<std::string> files;
    std::map<std::string, std::string> modes;
    for (const std::string &l : lines(list.out)) {
        if (l.empty() || l[0] == 'd')
            continue;
        std::string path = l.substr(l.find(" ./") + 1);
        modes[path] = l.substr(0, 10);
        // dh_compress compresses the longer documents.
        const std::string doc = "./usr/share/doc/deziv1/", gz = ".gz";
        if (path.rfind(doc, 0) == 0 && path != doc + "changelog.gz" && path.size() > gz.size() &&
            path.compare(path.size() - gz.size(), gz.size(), gz) == 0)
            path.resize(path.size() - gz.size());
        files.insert(path);
    }
    EXPECT_EQ(files, expected) << list.out;
    EXPECT_EQ(modes["./usr/games/deziv1"], "-rwxr-xr-x");
    EXPECT_EQ(modes["./usr/lib/games/deziv1/deziv1"], "-rwxr-xr-x");
    EXPECT_EQ(modes["./usr/share/games/deziv1/tazu1.pcx"], "-rw-r--r--");

    ShellResult fields = shell("dpkg-deb -f " + shq(deb) + " Section Depends Recommends Suggests");
    EXPECT_TRUE(contains(fields.out, "Section: games\n")) << fields.out;
    EXPECT_TRUE(contains(fields.out, "libx11-6")) << fields.out;
    EXPECT_TRUE(contains(fields.out, "libc6")) << fields.out;
    EXPECT_TRUE(contains(fields.out, "Recommends: libpulse0\n")) << fields.out;
    EXPECT_FALSE(contains(fields.out, "Suggests:")) << fields.out;

    // What is inside: a hardened stripped binary, the build's data files, entries
    // that validate, and a manual page that names the games folders.
    std::string x = tmp.path + "/x";
    ASSERT_EQ(shell("dpkg-deb -x " + shq(deb) + " " + shq(x)).status, 0);
    std::string game = x + "/usr/lib/games/deziv1/deziv1";
    expectProtections(game);
    std::string sections = shell("readelf -SW " + shq(game)).out;
    EXPECT_TRUE(contains(sections, " .text ")) << sections;
    EXPECT_FALSE(contains(sections, " .symtab ")) << sections;
    for (const char *f : kDataFiles)
        EXPECT_EQ(readFile(x + "/usr/share/games/deziv1/" + f), readFile(env("DATA_DIR") + "/" + f))
            << f;
    ShellResult desktop = shell("desktop-file-validate " + shq(x + "/usr/share/applications/deziv1.desktop"));
    EXPECT_EQ(desktop.status, 0) << desktop.out;
    EXPECT_EQ(desktop.out, "");
    ShellResult meta =
        shell("appstreamcli validate --no-net --pedantic " + shq(x + "/" + kMetainfo) + " 2>&1");
    EXPECT_EQ(meta.status, 0) << meta.out;
    for (const std::string &l : lines(meta.out))
        EXPECT_FALSE(l.rfind("E: ", 0) == 0 || l.rfind("W: ", 0) == 0) << l;
    ShellResult man = shell("zcat " + shq(x + "/usr/share/man/man6/deziv1.6.gz") +
                            " | groff -man -Tutf8 -ww -P-c -P-b -P-u 2>&1");
    EXPECT_EQ(man.status, 0) << man.out;
    EXPECT_FALSE(contains(man.out, "warning")) << man.out;
    EXPECT_TRUE(contains(man.out, "/usr/share/games/deziv1")) << man.out;
    EXPECT_TRUE(contains(man.out, "/usr/lib/games/deziv1")) << man.out;
}

TEST(Package, InstallsIntoACleanDebianRootWherePlayingWritesOnlyThePlayersScores)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a clean Debian root needs root (debootstrap, chroot)";
    ScratchDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    std::string deb = buildPackage(tmp.path + "/deb");
    ASSERT_FALSE(deb.empty());
    std::string why, release = thisRelease();
    std::string base = baseRoot(release, &why);
    ASSERT_FALSE(base.empty()) << why;

    std::string root = tmp.path + "/root";
    ASSERT_EQ(shell("cp -a " + shq(base) + " " + shq(root), 300).status, 0);
    ASSERT_EQ(shell("cp /etc/resolv.conf " + shq(root + "/etc/resolv.conf") + " && cp " +
                    shq(deb) + " " + shq(root + "/tmp/"))
                  .status,
              0);
    // Unstable's Release file is valid for a week only, and a mirror may lag behind that.
    ShellResult r = inRoot(root, release == "sid" ? "apt-get -o Acquire::Check-Valid-Until=false update"
                                                  : "apt-get update");
    ASSERT_EQ(r.status, 0) << r.out;
    r = inRoot(root, "cd /tmp && apt-get install -y ./" + debName() + " && rm ./" + debName());
    ASSERT_EQ(r.status, 0) << r.out;
    std::string installed = inRoot(root, "dpkg -L deziv1").out;
    r = inRoot(root, std::string("useradd -m ") + kPlayer);
    ASSERT_EQ(r.status, 0) << r.out;
    // The runtime directory a desktop session gives its user; the sound
    // server's client library keeps its files there, as in any session.
    r = inRoot(root, std::string("d=/run/user/$(id -u ") + kPlayer + ") && install -d -m 700 -o " + kPlayer +
                         " -g " + kPlayer + " \"$d\" && printf %s \"$d\"");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string runtime = r.out;

    // The player starts the installed command on the test's X server.
    auto before = snapshot(root);
    std::string out = tmp.path + "/game.out";
    Played game;
    game.pid = fork();
    if (game.pid == 0) {
        setpgid(0, 0);
        if (!freopen(out.c_str(), "w", stdout))
            _exit(126);
        dup2(1, 2);
        std::string display = "DISPLAY=" + env("DISPLAY"), home = std::string("HOME=") + kPlayerHome;
        std::string session = "XDG_RUNTIME_DIR=" + runtime;
        std::string user = std::string(kPlayer) + ":" + kPlayer;
        execlp("chroot", "chroot", ("--userspec=" + user).c_str(), root.c_str(), "env", "-i",
               display.c_str(), home.c_str(), session.c_str(), "PATH=/usr/local/bin:/usr/bin:/bin:/usr/games",
               "sh", "-c", (std::string("cd ") + kPlayerHome + " && exec deziv1").c_str(),
               (char *)nullptr);
        _exit(127);
    }
    ASSERT_GT(game.pid, 0);
    Display *d = testDisplay();
    ASSERT_NE(d, nullptr);
    Window w = 0;
    ASSERT_TRUE(waitUntil([&] { return (w = findWindowNamed(d, DefaultRootWindow(d), "Deziv1")) != 0; },
                          30, 0.1))
        << readFile(out);
    Rgb sheet = readPicture(root + "/usr/share/games/deziv1/tazu1.pcx");
    ASSERT_GT(sheet.width, 0);
    // The window is named before it is mapped, and an unmapped window has no pixels to read.
    ASSERT_TRUE(waitUntil([&] {
        XWindowAttributes a;
        return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable &&
               emptyCells(w, sheet) >= kGameScreenEmpties;
    }, 30, 0.1))
        << "the game screen never showed\n" << readFile(out);
    focusWindow(w);

    // Drop pieces until the game is over, and give a name: the score file appears.
    std::string pun = root + kPlayDir + "/tazu.pun";
    ASSERT_TRUE(waitUntil([&] {
        for (int i = 0; i < 5; i++)
            tapKey(XK_space);
        typeText("ZQ\r");
        return exists(pun);
    }, 120, 0.1))
        << "no score file after a game\n" << readFile(out);
    // Escape, pressed until the game reads it in play, ends it with status 0.
    int status = -1;
    bool ended = waitUntil([&] {
        tapKey(XK_Escape);
        int s;
        if (waitpid(game.pid, &s, WNOHANG) != game.pid)
            return false;
        status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
        return true;
    }, 90, 0.3);
    ASSERT_TRUE(ended) << readFile(out);
    game.pid = 0;
    EXPECT_EQ(status, 0) << readFile(out);
    EXPECT_TRUE(contains(readFile(out), "depth=24 640x480")) << readFile(out);
    std::string scores = readFile(pun);
    ASSERT_EQ(scores.size(), 68u);
    int32_t best = (unsigned char)scores[0] | (unsigned char)scores[1] << 8 |
                   (unsigned char)scores[2] << 16 | (unsigned char)scores[3] << 24;
    EXPECT_GE(best, 10);

    // Playing changed nothing outside the player's home and the session's
    // runtime directory.
    auto after = snapshot(root);
    auto within = [](const std::string &path, const std::string &dir) {
        return path == dir || path.rfind(dir + "/", 0) == 0;
    };
    for (const std::string &path : changes(before, after))
        EXPECT_TRUE(within(path, kPlayerHome) || within(path, runtime)) << "changed by playing: " << path;
    EXPECT_TRUE(after.count(std::string(kPlayDir) + "/tazu.pun"));
    // The entry was saved, so none waits in the store.
    for (const auto &[path, what] : after) {
        if (within(path, kStateDir)) {
            EXPECT_TRUE(S_ISDIR(std::stoul(what))) << "waiting in the store: " << path;
        }
    }

    // Removed, the package leaves nothing behind; the player's scores stay.
    r = inRoot(root, "apt-get remove -y deziv1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(inRoot(root, "dpkg-query -W -f '${db:Status-Status}' deziv1").out, "installed");
    for (const std::string &path : lines(installed)) {
        struct stat st;
        if (path.empty() || path == "/." || lstat((root + path).c_str(), &st) != 0)
            continue;
        EXPECT_TRUE(S_ISDIR(st.st_mode) && !contains(path, "deziv1")) << "left behind: " << path;
    }
    for (const auto &[path, what] : snapshot(root)) {
        if (contains(path, "deziv1")) {
            EXPECT_TRUE(path.rfind(std::string(kPlayDir), 0) == 0 || path.rfind(std::string(kStateDir), 0) == 0)
                << "left behind: " << path;
        }
    }
    EXPECT_EQ(readFile(pun), scores);
}
