// Unprivileged users of a test's own, made with useradd and removed with
// userdel, for cases where who runs the game or who else is at the machine
// matters. The tests that use them run as root.
#pragma once

#include <string>

#include <sys/types.h>

struct TestUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    // Makes a user with a name no other run of any test takes (a system
    // account with no home and no login); made() tells whether it worked.
    TestUser();
    ~TestUser();
    TestUser(const TestUser &) = delete;
    TestUser &operator=(const TestUser &) = delete;
    bool made() const { return uid != 0; }
    // In a forked child: becomes this user for good (groups, gid, uid);
    // _exit(4) when it cannot.
    void become() const;
};
