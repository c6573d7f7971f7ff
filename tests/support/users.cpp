// Users made for one test and removed after it.
#include "users.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

// useradd and userdel refuse while another of them holds the password
// files, which happens when tests run side by side: they try again.
static bool runAgainWhileBusy(const std::vector<std::string> &argv)
{
    for (int tries = 0; tries < 100; tries++) {
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            // Keeps the tool's complaints on each busy try out of the test's output.
            dup2(null, 1);
            dup2(null, 2);
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            // _exit leaves the parent's exit handlers and copied stdio buffers alone. The parent
            // treats 127 like any other failure and tries again.
            _exit(127);
        }
        int status = -1;
        if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return true;
        // The waits grow from 50 to 1040 ms, about 54 seconds over all the tries, so a lasting
        // error is reported late.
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
