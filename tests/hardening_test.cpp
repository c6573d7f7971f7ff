// The protections the build gives the game binary, and the stripped binary
// that `make install` puts in place.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "hardening.h"
#include "shell.h"

static std::string env(const char *name)
{
    const char *v = getenv(name);
    return v ? v : "";
}

constexpr int kEndBranchesAtLeast = 20;

static void expectHardened(const std::string &binary)
{
    expectProtections(binary);
#if defined(__x86_64__)
    // -fcf-protection: the game's functions start with an end-branch instruction, whether
    // or not the start files let the linker mark the whole program.
    ShellResult r = shell("objdump -d --no-show-raw-insn " + shq(binary) + " | grep -c 'endbr64$'");
    EXPECT_GE(atoi(r.out.c_str()), kEndBranchesAtLeast) << r.out;
#endif
}

static std::string sections(const std::string &binary)
{
    return shell("readelf -SW " + shq(binary)).out;
}

TEST(Hardening, TheBuiltGameCarriesEveryProtection)
{
    expectHardened(env("DEZIV1_BIN"));
    // The build binary keeps its symbols and debugging information.
    std::string s = sections(env("DEZIV1_BIN"));
    EXPECT_TRUE(contains(s, " .symtab ")) << s;
    EXPECT_TRUE(contains(s, " .debug_info ")) << s;
}

TEST(Hardening, MakeInstallPutsAStrippedHardenedGameInPlace)
{
    ScratchDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    std::string prefix = tmp.path + "/usr";
    // The install step exactly as `make install` runs it, without its build step.
    ShellResult plan = shell("make -n -C " + shq(env("SOURCE_DIR")) + " install BUILD=" +
                             shq(env("BUILD_DIR")) + " PREFIX=" + shq(prefix) + " DESTDIR=");
    ASSERT_EQ(plan.status, 0) << plan.out;
    size_t at = plan.out.find("cmake --install");
    ASSERT_NE(at, std::string::npos) << plan.out;
    size_t start = plan.out.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    std::string step = plan.out.substr(start, plan.out.find('\n', at) - start);
    ShellResult r = shell(step);
    ASSERT_EQ(r.status, 0) << step << "\n" << r.out;

    std::string game = prefix + "/lib/deziv1/deziv1";
    std::string s = sections(game);
    ASSERT_TRUE(contains(s, " .text ")) << game << "\n" << s;
    EXPECT_FALSE(contains(s, " .symtab ")) << s;
    EXPECT_FALSE(contains(s, " .debug_")) << s;
    expectHardened(game);
}
