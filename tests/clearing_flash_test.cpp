// The flash of a cascade as the player sees and hears it: the window is read
// over and over from a second connection while the clearing runs.
//
// The clearing blocks its caller (busy waits, blocking sound writes), so the
// test reads the window from a thread of its own through the test's own X
// connection; the library's connection stays with the thread that runs the
// clearing. Each reading is one XGetImage of a rectangle that holds both the
// well and the score. Xlib sends a whole-frame repaint as several PutImage
// requests of at most 256 KB, so a reading can fall between two of them and
// show the top of one repaint over the bottom of the one before; such a
// mixture lasts no longer than one repaint takes, and the test follows the
// pictures that stayed for a twentieth of a second or more.
//
// A picture first seen in a reading appeared after the server answered the
// reading before (so no earlier than when that one was asked) and before
// this reading returned: each change is known to lie within such a span,
// however late a busy machine let the sampler run, and the lengths the test
// checks are taken between those spans.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "deziv1.h"
#include "koraxx.h"
#include "screen.h"
#include "timing.h"
#include "well_fixture.h"
#include "xserver.h"

using namespace deziv1;

// Two threads use Xlib, each with a display of its own.
static const Status kThreads = XInitThreads();

// The rectangle read: the well (x 242..433) and the score at (510, 100).
constexpr int kLeft = 242, kWidth = 574 - 242, kHeight = 448;
constexpr int kScoreX = 510 - kLeft, kScoreY = 100, kScoreW = 64, kScoreH = 16;

struct Seen {
    double from;                      // the change to it came no earlier: the reading before was asked
    double at;                        // and no later: the first reading that showed it returned
    std::string well;                 // the 14 rows, joined
    std::vector<unsigned long> score; // the pixels of the score
};

constexpr double kSteady = 0.05; // seconds a picture must stay to count

static std::string joined(const WellText &rows)
{
    std::string s;
    for (const std::string &r : rows)
        s += r + "/";
    return s;
}

static std::vector<unsigned long> scorePixels(XImage *image, int x0, int y0)
{
    std::vector<unsigned long> p;
    for (int y = y0; y < y0 + kScoreH; y++)
        for (int x = x0; x < x0 + kScoreW; x++)
            p.push_back(XGetPixel(image, x, y));
    return p;
}

// The score as the library draws it, rendered at a free place of the frame
// and read back from the window.
static std::vector<unsigned long> scoreLooks(int n)
{
    INK = 0;
    bar(510, 300, 510 + kScoreW - 1, 300 + kScoreH - 1);
    INK = 251;
    PAPER = 0;
    printn(510, 300, n);
    redrawz(510, 300, 510, 300, kScoreW, kScoreH);
    Grab g(Miventana, 510, 300, kScoreW, kScoreH);
    return g.image ? scorePixels(g.image, 0, 0) : std::vector<unsigned long>{};
}

// A true-colour window image as a PNG, through a PPM and convert.
static void writePng(XImage *image, const char *path)
{
    std::string ppm = std::string(path) + ".ppm";
    FILE *f = fopen(ppm.c_str(), "wb");
    if (!f)
        return;
    fprintf(f, "P6\n%d %d\n255\n", image->width, image->height);
    for (int y = 0; y < image->height; y++)
        for (int x = 0; x < image->width; x++) {
            unsigned long p = XGetPixel(image, x, y);
            fputc((int)((p & image->red_mask) >> 16), f);
            fputc((int)((p & image->green_mask) >> 8), f);
            fputc((int)(p & image->blue_mask), f);
        }
    fclose(f);
    std::string cmd = "convert '" + ppm + "' '" + path + "' && rm -f '" + ppm + "'";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "screenshot left as %s\n", ppm.c_str());
}

TEST(Flash, EachPassShowsTheFlashThenTheEmptyPictureFor04sEachWithOneCue)
{
    ASSERT_NE(kThreads, 0);
    openWell();
    const WellText start = fromBottom({"4.233.", "111223"});
    loadWell(start);
    INK = 0;
    bar(510, 100, 510 + kScoreW - 1, 100 + kScoreH - 1);
    pu = 10;
    FONTX = FONTY = 2;
    INK = 251;
    PAPER = 0;
    printn(510, 100, pu);
    repintar();
    XSync(Midisplay, False);
    startSound();

    Display *d = testDisplay();
    std::atomic<bool> finished{false};
    std::atomic<int> readings{0};
    std::vector<Seen> seen;
    XImage *shot = nullptr;
    auto t0 = std::chrono::steady_clock::now();
    auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    std::thread sampler([&] {
        double askedBefore = 0;
        while (!finished) {
            double asked = since();
            XImage *img = XGetImage(d, Miventana, kLeft, 0, kWidth, kHeight, AllPlanes, ZPixmap);
            if (!img)
                break;
            Seen s{askedBefore, since(), joined(wellIn(img, 4)), scorePixels(img, kScoreX, kScoreY)};
            askedBefore = asked;
            if (seen.empty() || s.well != seen.back().well || s.score != seen.back().score)
                seen.push_back(s);
            XDestroyImage(img);
            if (!shot && s.well.find('*') != std::string::npos && seen.size() > 2)
                shot = XGetImage(d, Miventana, 0, 0, 640, 480, AllPlanes, ZPixmap);
            readings++;
        }
    });
    while (readings < 2)
        std::this_thread::yield();
    // The time the clearing's thread and the X server waited for a
    // processor while it ran: what a busy machine added to its pictures' lengths.
    double delay0 = runDelay(), serverDelay0 = runDelayOf(testServerPid());
    blinea();
    double delayed = runDelay() - delay0 + runDelayOf(testServerPid()) - serverDelay0;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(2 * kSteady);
    while (std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    double endAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    finished = true;
    sampler.join();

    // The sound: one removal cue per pass, three passes.
    ASSERT_TRUE(soundOpen()) << "the test must run on the stand-in sound device";
    EXPECT_EQ(cuesOf(kRemovalByte, kRemovalLength), 3);
    EXPECT_EQ(soundWrites().size(), 3u);

    // Which score each reading showed.
    std::map<std::vector<unsigned long>, int> looks;
    for (int n = 10; n <= 910; n += 100)
        looks[scoreLooks(n)] = n;
    ASSERT_EQ(looks.size(), 10u) << "every score looks different";

    struct Step {
        WellText well;
        int score;
        bool passing; // shown only between two repaints that follow each other at once,
                      // so it may be missed
    };
    const Step steps[] = {
        {start, 10, false},
        {fromBottom({"4.233.", "***223"}), 10, false},
        {fromBottom({"4.233.", "...223"}), 10, false},
        {fromBottom({"...33.", "4.2223"}), 310, true},
        {fromBottom({"...33.", "4.***3"}), 310, false},
        {fromBottom({"...33.", "4....3"}), 310, false},
        {fromBottom({"4..333"}), 610, true},
        {fromBottom({"4..***"}), 610, false},
        {fromBottom({"4....."}), 610, false},
        {fromBottom({"4....."}), 910, false},
    };
    constexpr int kSteps = sizeof steps / sizeof steps[0];

    // Follow the readings through the steps; note the span in which each
    // step first showed: from the reading before the first after the last
    // steady picture (a mixture of two repaints begins the change) to the
    // first steady reading of it.
    double early[kSteps], first[kSteps];
    for (int k = 0; k < kSteps; k++)
        early[k] = first[k] = -1;
    int step = 0;
    size_t afterSteady = 0;
    for (size_t i = 0; i < seen.size(); i++) {
        const Seen &s = seen[i];
        auto look = looks.find(s.score);
        int score = look == looks.end() ? -1 : look->second;
        // The scores of single removals are drawn into the frame only.
        EXPECT_TRUE(score == -1 || score % 300 == 10)
            << "the window showed the score " << score << " at " << s.at;
        if ((i + 1 < seen.size() ? seen[i + 1].at : endAt) - s.at < kSteady)
            continue;
        auto shows = [&](int j) { return joined(steps[j].well) == s.well && steps[j].score == score; };
        // The reading shows the current step or a later one, passing over
        // only steps that are shown too briefly to be read for sure.
        int k = shows(step) ? step : -1;
        for (int j = step + 1; k < 0 && j < kSteps; j++) {
            if (shows(j))
                k = j;
            else if (!steps[j].passing)
                break;
        }
        if (k < 0) {
            std::string well = s.well;
            for (char &c : well)
                if (c == '/')
                    c = '\n';
            ADD_FAILURE() << "at " << s.at << " s the window showed, with score " << score << ":\n"
                          << well << "after step " << step;
            break;
        }
        step = k;
        if (first[k] < 0) {
            early[k] = seen[afterSteady].from;
            first[k] = s.at;
        }
        afterSteady = i + 1;
    }
    EXPECT_EQ(step, kSteps - 1) << "the last step shown";

    // The flash picture from the first repaint of a pass until 0.4 s after
    // the cue, then the empty picture for 0.4 s: each is a wait of 10 ticks,
    // which lasts 0.39 to 0.40 s. Beyond the wait the picture stays while
    // the cue is written and the next picture drawn and shown; on a
    // processor of their own these take well under kBeyondWait, and a busy
    // machine adds the time the clearing and the server waited for one.
    constexpr double kShortestWait = 0.39, kBeyondWait = 0.2;
    const double longest = 0.4 + kBeyondWait + delayed;
    for (int pass = 0; pass < 3; pass++) {
        int flash = 1 + 3 * pass, empty = flash + 1;
        int next = -1;
        for (int j = empty + 1; j < kSteps && next < 0; j++)
            if (first[j] >= 0)
                next = j;
        if (first[flash] < 0 || first[empty] < 0 || next < 0)
            continue; // already reported above
        // The longest and the shortest each picture can have lasted.
        EXPECT_GE(first[empty] - early[flash], kShortestWait) << "flash of pass " << pass + 1;
        EXPECT_LE(early[empty] - first[flash], longest) << "flash of pass " << pass + 1;
        EXPECT_GE(first[next] - early[empty], kShortestWait) << "empty cells of pass " << pass + 1;
        EXPECT_LE(early[next] - first[empty], longest) << "empty cells of pass " << pass + 1;
    }

    // A picture of the flash for people, when asked for (true colour only).
    if (shot) {
        const char *png = getenv("WELL_FLASH_PNG");
        if (png && *png && Mivisual->c_class == TrueColor && Midepth == 24)
            writePng(shot, png);
        XDestroyImage(shot);
    }
}
