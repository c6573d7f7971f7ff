// Starting, waiting for and stopping the programs a test runs, and the
// warden that ends them when the test ends first.
#include "procs.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"

// How long the warden gives what the test left to end on SIGTERM before it
// kills it: an X server removes its lock file and socket within that.
constexpr int kWardenGraceSteps = 100;
constexpr int kWardenStepMicros = 20000;

namespace {

// The write end of the pipe to the warden; -1 without one.
int wardenFd = -1;

// Each message is one number: the pid of the leader of a process group just
// started. Four bytes are written at once or not at all.
void tellWarden(pid_t pid)
{
    if (wardenFd < 0)
        return;
    int32_t message = pid;
    ssize_t n = write(wardenFd, &message, sizeof message);
    (void)n;
}

// When a process started: field 22 of /proc/<pid>/stat, or 0 when it is gone.
// A pid the kernel has given to another process since has another start.
unsigned long long startOf(pid_t pid)
{
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    unsigned long long value = 0;
    int field = 2;
    for (size_t at = close + 1; at < stat.size() && field < 22; at++)
        if (stat[at] == ' ')
            field++;
        else if (field == 21)
            value = value * 10 + (stat[at] - '0');
    return value;
}

volatile sig_atomic_t testGone = 0;

void onTestGone(int)
{
    testGone = 1;
}

// The warden's life: notes the groups started until the test process is
// gone, then ends those still running.
[[noreturn]] void watch(int from, pid_t test)
{
    struct sigaction sa = {};
    sa.sa_handler = onTestGone;   // no SA_RESTART: the read below returns
    sigaction(SIGUSR1, &sa, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGUSR1);
    if (getppid() != test)
        testGone = 1;
    std::map<pid_t, unsigned long long> groups;
    auto note = [&](int32_t message) {
        if (message > 0)
            groups[message] = startOf(message);
    };
    while (!testGone) {
        int32_t message;
        ssize_t n = read(from, &message, sizeof message);
        if (n == sizeof message)
            note(message);
        else if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    // What the test said just before it went is still in the pipe.
    fcntl(from, F_SETFL, O_NONBLOCK);
    int32_t message;
    while (read(from, &message, sizeof message) == sizeof message)
        note(message);
    // A leader that has gone may have left members of its group, which keep
    // the group's id from being given to another; a leader whose pid another
    // process has taken since (another start) is none of ours.
    std::vector<pid_t> left;
    for (const auto &[pid, start] : groups) {
        unsigned long long now = startOf(pid);
        if ((now == start || now == 0) && kill(-pid, 0) == 0)
            left.push_back(pid);
    }
    if (!left.empty())
        fprintf(stderr, "the test ended and left %zu process groups running; ending them\n", left.size());
    for (pid_t pid : left)
        kill(-pid, SIGTERM);
    for (int i = 0; i < kWardenGraceSteps; i++) {
        bool any = false;
        for (pid_t pid : left)
            any = any || kill(-pid, 0) == 0;
        if (!any)
            break;
        usleep(kWardenStepMicros);
    }
    for (pid_t pid : left)
        kill(-pid, SIGKILL);
    _exit(0);
}

bool onMainThread()
{
    return syscall(SYS_gettid) == getpid();
}

// The environment of the child: this process's, with the launch's changes.
std::vector<std::string> childEnvironment(const std::vector<std::string> &vars)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; e++)
        env.push_back(*e);
    for (const std::string &v : vars) {
        size_t eq = v.find('=');
        std::string name = v.substr(0, eq);
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const std::string &e) { return e.compare(0, name.size() + 1, name + "=") == 0; }),
                  env.end());
        if (eq != std::string::npos)
            env.push_back(v);
    }
    return env;
}

// In the child: the file as descriptor fd, or _exit.
void redirect(const std::string &path, int fd, int flags)
{
    int opened = open(path.c_str(), flags, 0644);
    if (opened < 0 || dup2(opened, fd) < 0)
        _exit(126);
    if (opened != fd)
        close(opened);
}

}  // namespace

bool startWarden()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    pid_t test = getpid();
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // Of its own group, so that an interrupt meant for the test's group
        // leaves it to clean up; holding nothing of the test's but its
        // standard error, so that whoever reads the test's output is not
        // kept waiting.
        setpgid(0, 0);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(fds[0], 3);
        close_range(4, ~0U, 0);
        watch(3, test);
    }
    close(fds[0]);
    wardenFd = fds[1];
    return true;
}

pid_t spawn(const Launch &l)
{
    if (l.argv.empty())
        return -1;
    // Everything that allocates is made before the fork: a test with
    // threads may fork while another thread holds the allocator's lock.
    std::vector<std::string> env = childEnvironment(l.vars);
    std::vector<char *> envp, args;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const std::string &a : l.argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    bool deathSignal = onMainThread();
    pid_t parent = getpid();
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        setpgid(0, 0);
        if (!l.cwd.empty() && chdir(l.cwd.c_str()) != 0)
            _exit(126);
        if (!l.in.empty())
            redirect(l.in, 0, O_RDONLY);
        if (!l.out.empty())
            redirect(l.out, 1, O_WRONLY | O_CREAT | O_TRUNC);
        if (!l.err.empty() && l.err == l.out)
            dup2(1, 2);
        else if (!l.err.empty())
            redirect(l.err, 2, O_WRONLY | O_CREAT | O_TRUNC);
        if (l.inChild)
            l.inChild();
        // After inChild: a change of user clears the signal.
        if (deathSignal) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(125);
        }
        environ = envp.data();
        execvp(args[0], args.data());
        _exit(127);
    }
    // Either of the two may come first; whichever does, the group is made
    // before the warden or a kill names it.
    setpgid(pid, pid);
    tellWarden(pid);
    return pid;
}

pid_t forkChild()
{
    bool deathSignal = onMainThread();
    pid_t parent = getpid();
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (deathSignal) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(125);
        }
        return 0;
    }
    if (pid > 0) {
        setpgid(pid, pid);
        tellWarden(pid);
    }
    return pid;
}

pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &vars,
            const std::string &out, const std::string &err, const std::string &cwd)
{
    Launch l;
    l.argv = argv;
    l.vars = vars;
    l.out = out;
    l.err = err;
    l.cwd = cwd;
    return spawn(l);
}

int reap(pid_t pid, double seconds, bool *timedOut)
{
    if (timedOut)
        *timedOut = false;
    if (pid <= 0)
        return -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    for (;;) {
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (got < 0)
            return -1;
        if (std::chrono::steady_clock::now() >= end)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (timedOut)
        *timedOut = true;
    // Not yet waited for, the leader still holds its pid and the group's.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

int stopProcess(pid_t pid, double seconds)
{
    if (pid <= 0)
        return -1;
    kill(pid, SIGTERM);
    return reap(pid, seconds);
}

int runCommand(const std::vector<std::string> &argv, const std::vector<std::string> &vars,
               std::string *out, double seconds)
{
    char name[] = "/tmp/deziv1-cmd-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        return -1;
    // Only the unique name is needed here: the child opens the file itself.
    close(fd);
    int status = reap(spawn(argv, vars, name, name), seconds);
    if (out)
        *out = readFile(name);
    unlink(name);
    return status;
}

std::string installGame(const std::string &prefix, std::string *said)
{
    const char *build = getenv("BUILD_DIR");
    if (!build)
        return "";
    // "DESTDIR" without '=' removes the variable; cmake would otherwise put its value in front of
    // the prefix.
    if (runCommand({"cmake", "--install", build, "--prefix", prefix}, {"DESTDIR"}, said, 120) != 0)
        return "";
    for (const char *where : {"/games/deziv1", "/bin/deziv1"}) {
        std::string path = prefix + where;
        // rfind with position 0 matches only at the start. A file that cannot be read is empty
        // text and fails the test too.
        if (readFile(path).rfind("#!/bin/sh", 0) == 0)
            return path;
    }
    return "";
}

std::vector<std::string> processEnvironment(pid_t pid)
{
    std::string all = readFile("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> list;
    size_t at = 0;
    // Entries end in a null byte: "A=1", null, "B=2", null gives two strings. A last entry without
    // one runs to the end of the data.
    while (at < all.size()) {
        size_t end = all.find('\0', at);
        if (end == std::string::npos)
            end = all.size();
        list.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return list;
}

std::string envValue(const std::vector<std::string> &env, const std::string &name, bool *found)
{
    // The '=' is part of the comparison, so HOME does not match HOMEDIR=x. The first match wins.
    for (const std::string &e : env)
        if (e.compare(0, name.size() + 1, name + "=") == 0) {
            if (found)
                *found = true;
            return e.substr(name.size() + 1);
        }
    if (found)
        *found = false;
    return "";
}
