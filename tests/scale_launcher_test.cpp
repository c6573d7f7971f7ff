// The installed launcher's --help and --version, which say what it takes
// (the keys, the scale and the rest of the environment) and its version,
// and start nothing: no play directory, no window, display or none.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "files.h"
#include "procs.h"
#include "xserver.h"

static std::string launcher()
{
    const char *build = getenv("BUILD_DIR");
    return build ? std::string(build) + "/deziv1-launch" : "";
}

// The version of the newest entry of the package's changelog.
static std::string changelogVersion()
{
    const char *source = getenv("SOURCE_DIR");
    std::string log = source ? readFile(std::string(source) + "/debian/changelog") : "";
    size_t open = log.find('('), close = log.find(')');
    return open < close && close != std::string::npos ? log.substr(open + 1, close - open - 1) : "";
}

struct Asked {
    const char *argument;
    int status;
    const char *kind;   // "version", "help" or "refused"
};
constexpr Asked kAsked[] = {
    // argument      status kind
    {"--version",    0, "version"},
    {"-V",           0, "version"},
    {"--help",       0, "help"},
    {"-h",           0, "help"},
    {"--fullscreen", 2, "refused"},
    {"tazu.pun",     2, "refused"},
};

static void expectAnswer(const Asked &a, const std::string &said)
{
    std::string kind = a.kind;
    if (kind == "version") {
        ASSERT_NE(changelogVersion(), "");
        EXPECT_EQ(said, "deziv1 " + changelogVersion() + "\n");
    } else if (kind == "help") {
        EXPECT_EQ(said.rfind("Usage: deziv1 [--help | --version]\n", 0), 0u) << said;
        for (const char *word : {"Escape", "space", "1 to 6", "full screen", "DISPLAY", "XDG_DATA_HOME",
                                 "DEZIV1_SCALE", "Xft.dpi", "DEZIV1_PRELOAD", "--version"})
            EXPECT_NE(said.find(word), std::string::npos) << word << " in\n" << said;
    } else {
        EXPECT_EQ(said, std::string("deziv1: unknown argument '") + a.argument +
                            "': deziv1 --help says what it takes\n");
    }
}

TEST(Launcher, AnswersItsOptionsWithoutStartingTheGame)
{
    ASSERT_NE(launcher(), "");
    for (bool display : {false, true}) {
        for (const Asked &a : kAsked) {
            ScratchDir xdg("deziv1-options");
            std::vector<std::string> vars = {"XDG_DATA_HOME=" + xdg.path};
            if (!display)
                vars.push_back("DISPLAY");
            std::string said;
            int status = runCommand({"sh", launcher(), a.argument}, vars, &said, 20);
            SCOPED_TRACE(std::string(a.argument) + (display ? " with a display" : " without a display"));
            EXPECT_EQ(status, a.status) << said;
            expectAnswer(a, said);
            struct stat st;
            EXPECT_NE(stat((xdg.path + "/deziv1").c_str(), &st), 0) << "no play directory is made";
        }
    }
}
