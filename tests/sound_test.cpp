// The sound output on the stand-in device: the set-up console and device
// calls, raw playback in chunks, the cue table, the output ring and closing.
// This program runs with the stand-in preloaded (see sound.cmake), so the
// library's own open, ioctl and write calls reach it.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "capture.h"
#include "child.h"
#include "deziv1.h"
#include "fakedsp.h"
#include "korasnd.h"
#include "koraxx.h"

using Lines = std::vector<std::string>;

static const char *const kSettingsVars[] = {"FAKEDSP_RATE", "FAKEDSP_FAIL", "FAKEDSP_ERRNO", "FAKEDSP_SHORT"};

static const Lines kSetupCalls = {"open O_WRONLY", "ioctl SETFMT 8", "ioctl STEREO 0", "ioctl SPEED 8000",
                                  "ioctl SETFRAGMENT 0x00080008"};

static std::string consoleOfStart(int rate, int answered)
{
    char text[512];
    snprintf(text, sizeof text,
             "opening /dev/dsp...done.\n"
             "setting unsigned 8-bit format...done.\n"
             "setting mono mode...done.\n"
             "setting sound rate to %dHz...got %dHz...done.\n"
             "setting soundfrags...done.\n",
             rate, answered);
    return text;
}

// Distinct bytes for each file, so a capture shows which file it came from.
static std::string samples(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)((i * 31 + i / 251 + seed * 77) & 0xFF);
    return s;
}

static void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
}

// Names of the files opened in a directory since the watch began.
struct OpenWatch {
    int fd;
    explicit OpenWatch(const std::string &dir) : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        inotify_add_watch(fd, dir.c_str(), IN_OPEN);
    }
    ~OpenWatch()
    {
        close(fd);
    }
    Lines opened()
    {
        Lines names;
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            for (char *p = buf; p < buf + n;) {
                auto *e = reinterpret_cast<inotify_event *>(p);
                if (e->len)
                    names.push_back(e->name);
                p += sizeof *e + e->len;
            }
        return names;
    }
};

// A small frame buffer without X, so that error() has somewhere to draw.
// INK and PAPER stay 0, which keeps setcolor away from the X server; the
// frame is filled with another value so that any drawing shows.
static unsigned char frame[320 * 16];
constexpr unsigned char kUntouched = 0xA5;

static void useFrame()
{
    pvx = frame;
    Wancho = 320;
    Walto = 16;
    nbscreen = 1;
    tamaBuffer = sizeof frame;
    SETBUFFER = 1;
    INK = PAPER = 0;
    memset(frame, kUntouched, sizeof frame);
}

static bool frameUntouched()
{
    for (unsigned char p : frame)
        if (p != kUntouched)
            return false;
    return true;
}

class Sound : public testing::Test {
  protected:
    std::string dir, log, data, home;

    void SetUp() override
    {
        ASSERT_TRUE(fakedspLoaded()) << "run through ctest: the stand-in device must be in LD_PRELOAD";
        char name[] = "/tmp/kora-sound-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        // The device's files live one level down, out of sight of OpenWatch.
        std::filesystem::create_directory(dir + "/device");
        log = dir + "/device/log";
        data = dir + "/device/data";
        setenv("FAKEDSP_LOG", log.c_str(), 1);
        setenv("FAKEDSP_DATA", data.c_str(), 1);
        for (const char *v : kSettingsVars)
            unsetenv(v);
        // Without /dev/dsp the sound server is tried: never the machine's own.
        setenv("PULSE_SERVER", ("unix:" + dir + "/device/no-server").c_str(), 1);
        home = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        useFrame();
    }

    void TearDown() override
    {
        if (sound_fd)
            close(sound_fd);
        sound_fd = 0;
        unsetenv("FAKEDSP_LOG");
        unsetenv("FAKEDSP_DATA");
        for (const char *v : kSettingsVars)
            unsetenv(v);
        std::filesystem::current_path(home);
        std::filesystem::remove_all(dir);
    }

    // Starts the device quietly; the console of a start has tests of its own.
    void start()
    {
        CaptureFd out(1);
        ASSERT_EQ(snd_open(8000), 1);
        out.finish();
        ASSERT_NE(sound_fd, 0);
    }

    // Forgets what the device has recorded so far.
    void resetDevice()
    {
        remove(log.c_str());
        remove(data.c_str());
    }

    Lines calls()
    {
        return fakedspLog(log);
    }
    std::string bytes()
    {
        return fakedspBytes(data);
    }
};

// ---- snd_open -----------------------------------------------------------------

TEST_F(Sound, StartPrintsEachStepAndConfiguresTheDevice)
{
    struct Case {
        const char *answer; // FAKEDSP_RATE, or null for the rate asked
        int shown;
    } cases[] = {{nullptr, 8000}, {"8012", 8012}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        resetDevice();
        if (c.answer)
            setenv("FAKEDSP_RATE", c.answer, 1);
        CaptureFd out(1), err(2);
        int result = snd_open(8000);
        std::string console = out.finish(), errors = err.finish();
        EXPECT_EQ(result, 1);
        EXPECT_EQ(console, consoleOfStart(8000, c.shown));
        EXPECT_EQ(errors, "");
        EXPECT_EQ(calls(), kSetupCalls);
        EXPECT_GT(sound_fd, 0);

        // Whatever rate the driver took, the cue plays.
        writeFile("mover.raw", samples(1500, 2));
        deziv1::fxsound(2);
        EXPECT_EQ(bytes(), samples(1500, 2));
        close(sound_fd);
        sound_fd = 0;
    }
}

TEST_F(Sound, AFailingStepIsReportedAndLeavesTheGameSilent)
{
    struct Case {
        const char *step;
        int err;
        const char *console; // standard output up to the failure
        Lines device;        // what the device saw
    } cases[] = {
        // Without /dev/dsp the sound server is tried, here one that is not there.
        {"open", ENOENT, "opening /dev/dsp...no sound server: playing silent (Connection refused)\n",
         {"open O_WRONLY failed"}},
        {"setfmt",
         EINVAL,
         "opening /dev/dsp...done.\nsetting unsigned 8-bit format...",
         {"open O_WRONLY", "ioctl SETFMT 8 failed", "close"}},
        {"stereo",
         EIO,
         "opening /dev/dsp...done.\nsetting unsigned 8-bit format...done.\nsetting mono mode...",
         {"open O_WRONLY", "ioctl SETFMT 8", "ioctl STEREO 0 failed", "close"}},
        {"speed",
         EINVAL,
         "opening /dev/dsp...done.\nsetting unsigned 8-bit format...done.\nsetting mono mode...done.\n"
         "setting sound rate to 8000Hz...",
         {"open O_WRONLY", "ioctl SETFMT 8", "ioctl STEREO 0", "ioctl SPEED 8000 failed", "close"}},
        {"setfragment",
         EBUSY,
         "opening /dev/dsp...done.\nsetting unsigned 8-bit format...done.\nsetting mono mode...done.\n"
         "setting sound rate to 8000Hz...got 8000Hz...done.\nsetting soundfrags...",
         {"open O_WRONLY", "ioctl SETFMT 8", "ioctl STEREO 0", "ioctl SPEED 8000",
          "ioctl SETFRAGMENT 0x00080008 failed", "close"}},
    };
    const char *cueFiles[] = {"inicio.raw", "mover.raw", "bajar.raw", "romper.raw", "gameover.raw"};
    for (const char *f : cueFiles)
        writeFile(f, samples(100, 1));

    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        resetDevice();
        setenv("FAKEDSP_FAIL", c.step, 1);
        setenv("FAKEDSP_ERRNO", std::to_string(c.err).c_str(), 1);
        CaptureFd out(1), err(2);
        int result = snd_open(8000);
        std::string console = out.finish(), errors = err.finish();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(console, c.console);
        EXPECT_EQ(errors, std::string("failed: ") + strerror(c.err) + "\n");
        EXPECT_EQ(sound_fd, 0);
        EXPECT_EQ(calls(), c.device);

        // Silent from now on: no cue opens its file, a missing one shows no
        // message, nothing reaches the device, no closing line.
        unsetenv("FAKEDSP_FAIL");
        OpenWatch watch(dir);
        CaptureFd later(1);
        for (int cue = 1; cue <= 5; cue++)
            deziv1::fxsound(cue);
        play_raw("missing.raw");
        unsigned char ring[100] = {};
        for (int i = 0; i < 11; i++)
            snd_output(sizeof ring, ring);
        snd_close();
        EXPECT_EQ(later.finish(), "");
        EXPECT_EQ(watch.opened(), Lines{});
        EXPECT_EQ(calls(), c.device);
        EXPECT_TRUE(frameUntouched());
    }
}

TEST_F(Sound, AFailureReadsInOrderWhereBothStreamsShareOneConsole)
{
    // On a terminal standard output and error end up side by side; the step's
    // text must already be there when the failure is reported.
    setenv("FAKEDSP_FAIL", "stereo", 1);
    setenv("FAKEDSP_ERRNO", std::to_string(ENODEV).c_str(), 1);
    ChildResult r = runChild([] {
        dup2(1, 2);
        return snd_open(8000);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("opening /dev/dsp...done.\nsetting unsigned 8-bit format...done.\n"
                                 "setting mono mode...failed: ") +
                         strerror(ENODEV) + "\n");
}

// ---- play_raw -------------------------------------------------------------------

TEST_F(Sound, PlayRawWritesTheWholeFileInChunksOf8000Bytes)
{
    struct Case {
        size_t size;
        std::vector<long> writes;
    } cases[] = {
        {8000, {8000}}, {8001, {8000, 1}}, {20000, {8000, 8000, 4000}}, {0, {0}}, {123, {123}},
    };
    start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        resetDevice();
        std::string file = samples(c.size, (int)c.size);
        writeFile("effect.raw", file);
        play_raw("effect.raw");
        EXPECT_EQ(fakedspWrites(calls()), c.writes);
        EXPECT_EQ(bytes(), file);
    }
}

// A directory under a cue's name opens, seeks to some size and reads
// nothing: the cue must end at once instead of sending that size in stale
// bytes.
TEST_F(Sound, PlayRawStopsAtAShortRead)
{
    start();
    resetDevice();
    writeFile("effect.raw", samples(20000, 3));
    play_raw("effect.raw");
    std::filesystem::create_directory("dir.raw");
    for (int i = 0; i < 50; i++)
        writeFile("dir.raw/f" + std::to_string(i), "x");
    resetDevice();
    play_raw("dir.raw");
    std::vector<long> writes = fakedspWrites(calls());
    ASSERT_LE(writes.size(), 1u);
    EXPECT_EQ(bytes(), "");
}

TEST_F(Sound, PlayRawOfAMissingFileWritesNothingAndShowsTheMessage)
{
    start();
    resetDevice();
    play_raw("missing.raw");
    EXPECT_EQ(calls(), Lines{});
    // The message itself is read back from the screen in sound_screen_test;
    // here it is enough that something was drawn at the top left.
    EXPECT_NE(frame[0], kUntouched);
}

TEST_F(Sound, WithoutADeviceNothingIsOpenedOrWritten)
{
    writeFile("effect.raw", samples(500, 3));
    OpenWatch watch(dir);
    play_raw("effect.raw");
    play_raw("missing.raw");
    EXPECT_EQ(watch.opened(), Lines{});
    EXPECT_TRUE(frameUntouched());

    // The same watch sees the file once a device is there, so it can fail.
    start();
    play_raw("effect.raw");
    EXPECT_EQ(watch.opened(), Lines{"effect.raw"});
}

// ---- fxsound ----------------------------------------------------------------------

TEST_F(Sound, CuesPlayTheirFilesByTheLowByteOfTheArgument)
{
    const char *files[] = {"inicio.raw", "mover.raw", "bajar.raw", "romper.raw", "gameover.raw"};
    for (int i = 0; i < 5; i++)
        writeFile(files[i], samples(50 + 10 * i, i + 1));
    struct Case {
        int cue;
        const char *file; // null: nothing happens
    } cases[] = {
        {1, "inicio.raw"},      {2, "mover.raw"},
        {3, "bajar.raw"},       {4, "romper.raw"},
        {5, "gameover.raw"},    {0, nullptr},
        {6, nullptr},           {-1, nullptr},
        {257, "inicio.raw"},    {256 + 5, "gameover.raw"},
        {512 + 3, "bajar.raw"}, {256, nullptr},
        {256 + 6, nullptr},     {255, nullptr},
        {-255, "inicio.raw"},   {INT_MIN + 4, "romper.raw"},
    };
    start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cue);
        resetDevice();
        OpenWatch watch(dir);
        deziv1::fxsound(c.cue);
        if (c.file) {
            EXPECT_EQ(watch.opened(), Lines{c.file});
            int i = 0;
            while (strcmp(files[i], c.file) != 0)
                i++;
            EXPECT_EQ(bytes(), samples(50 + 10 * i, i + 1));
        } else {
            EXPECT_EQ(watch.opened(), Lines{});
            EXPECT_EQ(calls(), Lines{});
        }
    }
    EXPECT_TRUE(frameUntouched());
}

// ---- snd_output -----------------------------------------------------------------------

TEST_F(Sound, TheRingWritesWholeHalvesOnly)
{
    start();
    resetDevice();
    std::string stream = samples(2100, 9);
    auto feed = [&](int call) {
        snd_output(100, reinterpret_cast<const unsigned char *>(stream.data()) + 100 * call);
    };
    CaptureFd out(1);
    for (int call = 0; call < 10; call++)
        feed(call);
    EXPECT_EQ(calls(), Lines{}) << "1000 bytes fill no half";
    feed(10);
    EXPECT_EQ(calls(), Lines{"write 1024"});
    EXPECT_EQ(bytes(), stream.substr(0, 1024));
    for (int call = 11; call < 20; call++)
        feed(call);
    EXPECT_EQ(calls(), Lines{"write 1024"}) << "2000 bytes: the second half is not full yet";
    feed(20);
    EXPECT_EQ(calls(), (Lines{"write 1024", "write 1024"}));
    EXPECT_EQ(bytes(), stream.substr(0, 2048));
    EXPECT_EQ(waveptr, 2100 - 2048);
    EXPECT_EQ(out.finish(), "") << "full writes print nothing";
}

TEST_F(Sound, AHalfIsWrittenByTheCallThatStoresItsLastByte)
{
    start();
    resetDevice();
    std::string stream = samples(2048, 4);
    auto data = reinterpret_cast<const unsigned char *>(stream.data());
    struct Step {
        uint32_t len;
        size_t writtenAfter; // bytes on the device after the call
    } steps[] = {{1000, 0}, {23, 0}, {1, 1024}, {1023, 1024}, {1, 2048}};
    size_t fed = 0;
    for (const Step &s : steps) {
        snd_output(s.len, data + fed);
        fed += s.len;
        SCOPED_TRACE(fed);
        EXPECT_EQ(bytes(), stream.substr(0, s.writtenAfter));
    }
    EXPECT_EQ(waveptr, 0) << "2048 bytes wrap the ring";
}

TEST_F(Sound, AShortWriteOfTheRingIsReported)
{
    start();
    setenv("FAKEDSP_SHORT", "1000", 1);
    unsigned char block[1024];
    for (int i = 0; i < 1024; i++)
        block[i] = (unsigned char)i;
    CaptureFd out(1);
    snd_output(1024, block);
    EXPECT_EQ(out.finish(), "wrote less than 1024 bytes\n");
    EXPECT_EQ(calls().back(), "write 1024 short 1000");

    // The half is dropped: the next half starts afresh.
    resetDevice();
    unsetenv("FAKEDSP_SHORT");
    CaptureFd again(1);
    snd_output(1024, block);
    EXPECT_EQ(again.finish(), "");
    EXPECT_EQ(fakedspWrites(calls()), std::vector<long>{1024});
    EXPECT_EQ(bytes(), std::string(reinterpret_cast<char *>(block), 1024));
}

TEST_F(Sound, StartingTheDeviceEmptiesTheRing)
{
    start();
    unsigned char block[600] = {};
    snd_output(sizeof block, block);
    close(sound_fd);
    start();
    resetDevice();
    for (int i = 0; i < 10; i++)
        snd_output(100, block);
    EXPECT_EQ(calls(), Lines{}) << "the 600 bytes before the start are gone";
    snd_output(100, block);
    EXPECT_EQ(fakedspWrites(calls()), std::vector<long>{1024});
}

// ---- snd_close ------------------------------------------------------------------------

TEST_F(Sound, ClosingSaysSoOnlyWhenADeviceIsOpen)
{
    {
        CaptureFd out(1);
        snd_close();
        EXPECT_EQ(out.finish(), "") << "no device";
    }
    start();
    resetDevice();
    CaptureFd out(1);
    snd_close();
    snd_close();
    EXPECT_EQ(out.finish(), "Cerrando sonido\n");
    EXPECT_EQ(calls(), Lines{"close"});
    EXPECT_EQ(sound_fd, 0);
}

// ---- a fresh program on the stand-in ----------------------------------------------------

// The way end-to-end tests use the stand-in: a new process with
// FAKEDSP_PRELOAD in its LD_PRELOAD.
TEST_F(Sound, AFreshProgramStartsPlaysAndClosesOnTheStandIn)
{
    const char *probe = getenv("SOUND_PROBE");
    ASSERT_NE(probe, nullptr);
    std::vector<std::string> env = fakedspChildEnv(log, data);
    ASSERT_FALSE(env.empty()) << "FAKEDSP_PRELOAD is not set";
    writeFile("inicio.raw", samples(9000, 1));
    writeFile("gameover.raw", samples(10, 5));
    writeFile("extra.raw", samples(0, 0));
    for (char **e = environ; *e; e++)
        if (strncmp(*e, "LD_PRELOAD=", 11) != 0 && strncmp(*e, "FAKEDSP_", 8) != 0)
            env.push_back(*e);
    ChildResult r = runChild([&] {
        std::vector<char *> envp;
        for (std::string &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char *argv[] = {const_cast<char *>(probe), const_cast<char *>("8000"),       const_cast<char *>("1"),
                        const_cast<char *>("5"),   const_cast<char *>("@extra.raw"), nullptr};
        execve(probe, argv, envp.data());
        return 127;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, consoleOfStart(8000, 8000) + "Cerrando sonido\n");
    Lines want = kSetupCalls;
    for (const char *w : {"write 8000", "write 1000", "write 10", "write 0", "close"})
        want.push_back(w);
    EXPECT_EQ(calls(), want);
    EXPECT_EQ(bytes(), samples(9000, 1) + samples(10, 5));
}
