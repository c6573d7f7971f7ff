// Users made for one test and removed after it.
#include "users.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "procs.h"

// What one useradd or userdel may take on a busy machine before it counts as stuck.
constexpr double kCommandSeconds = 60;

// useradd and userdel refuse while another of them holds the password
// files, which happens when tests run side by side: they try again.
static bool runAgainWhileBusy(const std::vector<std::string> &argv)
{
    for (int tries = 0; tries < 100; tries++) {
        if (reap(spawn(argv, {}, "/dev/null", "/dev/null"), kCommandSeconds) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + 10 * tries));
    }
    return false;
}

TestUser::TestUser()
{
    static int made = 0;
    // The pid separates processes running at the same time, the counter the users within one.
    name = "kora" + std::to_string(getpid()) + "x" + std::to_string(made++);
    // On failure uid stays 0, so made() is false and the destructor removes nothing.
    if (!runAgainWhileBusy({"useradd", "--system", "--no-create-home", "--user-group", "--shell",
                            "/usr/sbin/nologin", name}))
        return;
    if (passwd *pw = getpwnam(name.c_str())) {
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
}

TestUser::~TestUser()
{
    if (made() && !runAgainWhileBusy({"userdel", name}))
        fprintf(stderr, "could not remove the user %s\n", name.c_str());
}

void TestUser::become() const
{
    // The uid goes last, since changing groups needs the privilege it gives up. Setting real,
    // effective and saved ids leaves no way back.
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
        _exit(4);
}
