// hardening-check as the hardening and package tests run it: the verdicts every build
// must show, and the marking checks this release's toolchain can pass.
#pragma once

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "shell.h"

// The protections the compiler and linker flags give on every release.
constexpr const char *kProtections[] = {
    "Position Independent Executable: yes", "Stack protected: yes",
    "Fortify Source functions: yes", "Read-only relocations: yes", "Immediate binding: yes"};

// The two checks that read a marking note the linker writes only when every object,
// the C library's start files included, carries it: x86 control-flow protection
// (IBT, SHSTK; -fcf-protection) and, from Debian 13's hardening-check on, AArch64
// branch protection (BTI, PAC; -mbranch-protection=standard). dpkg-buildflags gives
// the release's packages the one that fits the architecture, and the build gives the
// game the same; but where the start files are unmarked no program gets the note.
// So a marking is required of the game exactly where the release's own dpkg, built
// with those flags, has it; the end-branch count in the hardening test checks the
// x86 flag's effect either way.
struct MarkingCheck {
    const char *verdict;   // the line hardening-check prints, up to its answer
    const char *leaveOut;  // the option that keeps it out of the exit status
};
constexpr MarkingCheck kMarkings[] = {{" Control flow integrity: ", "--nocfprotection"},
                                      {" Branch Protection: ", "--nobranchprotection"}};
constexpr const char *kMarkedReference = "/usr/bin/dpkg";

// hardening-check with the options for this release, on binary.
inline ShellResult hardeningCheck(const std::string &binary)
{
    std::string reference = shell(std::string("hardening-check ") + kMarkedReference + " 2>&1").out;
    std::string options;
    for (const MarkingCheck &m : kMarkings) {
        size_t at = reference.find(m.verdict);
        if (at != std::string::npos && reference.compare(at + strlen(m.verdict), 3, "yes") != 0)
            options += std::string(" ") + m.leaveOut;
    }
    ShellResult r = shell("hardening-check" + options + " " + shq(binary) + " 2>&1");
    r.out = "hardening-check" + options + "\n" + r.out;
    return r;
}

// Every protection, and the markings the release's dpkg has, found in binary.
inline void expectProtections(const std::string &binary)
{
    ShellResult r = hardeningCheck(binary);
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char *p : kProtections)
        EXPECT_TRUE(contains(r.out, p)) << p << "\n" << r.out;
}
