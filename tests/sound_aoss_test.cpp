// The device sequence on a real OSS emulation: alsa-oss's libaoss.so
// preloaded on a fresh process, with an ALSA configuration of our own whose
// dsp0 is the file plugin over a null slave, so the samples land in a file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "child.h"

// libaoss.so as installed by the alsa-oss package, or "" when it is not.
static std::string libaoss()
{
    std::string found;
    if (FILE *p = popen("dpkg -L alsa-oss 2>/dev/null", "r")) {
        char line[512];
        while (fgets(line, sizeof line, p)) {
            std::string path(line);
            while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
                path.pop_back();
            if (path.size() > 11 && path.compare(path.size() - 11, 11, "/libaoss.so") == 0 &&
                access(path.c_str(), R_OK) == 0)
                found = path;
        }
        pclose(p);
    }
    return found;
}

static std::string samples(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)((i * 13 + i / 199 + seed * 91) & 0xFF);
    return s;
}

static void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
}

static std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

class Aoss : public testing::Test {
  protected:
    std::string lib, probe, dir, capture;

    void SetUp() override
    {
        const char *p = getenv("SOUND_PROBE");
        ASSERT_NE(p, nullptr);
        probe = p;
        lib = libaoss();
        if (lib.empty()) {
            // Debian 13 dropped alsa-oss; Debian 12 and unstable have it.
            bool offered = system("apt-cache policy alsa-oss 2>/dev/null | grep -q 'Candidate: [^(]'") == 0;
            GTEST_SKIP() << "alsa-oss is not installed: dpkg -L alsa-oss lists no libaoss.so "
                         << (offered ? "(scripts/deps installs it)"
                                     : "(this release's archive has no alsa-oss)");
        }
        char name[] = "/tmp/kora-aoss-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        capture = dir + "/capture.raw";
    }

    void TearDown() override
    {
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }

    // Runs the probe in dir on libaoss with the given ALSA configuration.
    ChildResult run(const std::string &config, const std::vector<std::string> &args)
    {
        std::string conf = dir + "/asound.conf";
        writeFile(conf, config);
        // In the sanitizer build the probe needs its runtime first in the
        // list, and libaoss keeps an allocation to the end that is its own.
        const char *runtime = getenv("SOUND_RUNTIME_PRELOAD");
        // Without the device the probe tries a sound server: never the machine's own.
        std::vector<std::string> env = {"LD_PRELOAD=" + std::string(runtime ? runtime : "") + lib,
                                        "ALSA_CONFIG_PATH=" + conf, "PULSE_SERVER=unix:" + dir + "/no-server"};
        if (runtime && *runtime) {
            std::string suppressions = dir + "/lsan.supp";
            writeFile(suppressions, "leak:libaoss.so\n");
            env.push_back("LSAN_OPTIONS=suppressions=" + suppressions);
        }
        for (char **e = environ; *e; e++)
            if (strncmp(*e, "LD_PRELOAD=", 11) != 0 && strncmp(*e, "ALSA_", 5) != 0 &&
                strncmp(*e, "LSAN_OPTIONS=", 13) != 0 && strncmp(*e, "PULSE_SERVER=", 13) != 0)
                env.push_back(*e);
        std::vector<std::string> argv = {probe};
        argv.insert(argv.end(), args.begin(), args.end());
        return runChild([&] {
            if (chdir(dir.c_str()) != 0)
                return 126;
            std::vector<char *> a, e;
            for (std::string &s : argv)
                a.push_back(s.data());
            a.push_back(nullptr);
            for (std::string &s : env)
                e.push_back(s.data());
            e.push_back(nullptr);
            execve(probe.c_str(), a.data(), e.data());
            return 127;
        });
    }
};

TEST_F(Aoss, CuesReachTheEmulatedDeviceInOrder)
{
    struct Cue {
        const char *file;
        size_t size;
    } cues[] = {{"inicio.raw", 8001},
                {"mover.raw", 300},
                {"bajar.raw", 8000},
                {"romper.raw", 20000},
                {"gameover.raw", 4321}};
    for (int i = 0; i < 5; i++)
        writeFile(dir + "/" + cues[i].file, samples(cues[i].size, i + 1));
    // ALSA_CONFIG_PATH replaces the whole system configuration, hence the
    // inline null slave.
    std::string config = "pcm.dsp0 {\n"
                         "    type file\n"
                         "    slave.pcm { type null }\n"
                         "    file \"" +
                         capture +
                         "\"\n"
                         "    format \"raw\"\n"
                         "}\n";
    std::vector<int> order = {1, 2, 2, 3, 4, 5};
    std::vector<std::string> args = {"8000"};
    std::string want;
    for (int cue : order) {
        args.push_back(std::to_string(cue));
        want += samples(cues[cue - 1].size, cue);
    }
    ChildResult r = run(config, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "opening /dev/dsp...done.\n"
                     "setting unsigned 8-bit format...done.\n"
                     "setting mono mode...done.\n"
                     "setting sound rate to 8000Hz...got 8000Hz...done.\n"
                     "setting soundfrags...done.\n"
                     "Cerrando sonido\n")
        << r.err;
    // The plugin writes the capture when the device is closed, and every open
    // starts it afresh: the whole sequence in it also shows the close.
    std::string got = readFile(capture);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the captured samples differ from the files played";
}

TEST_F(Aoss, WithoutAnEmulatedDeviceTheProgramRunsSilent)
{
    writeFile(dir + "/inicio.raw", samples(100, 1));
    ChildResult r = run("pcm.other { type null }\n", {"8000", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "opening /dev/dsp...no sound server: playing silent (Connection refused)\n");
    EXPECT_NE(r.err.find("failed: "), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(capture));
}
