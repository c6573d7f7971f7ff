// Sound output through the desktop's sound server, for machines without
// /dev/dsp: playback streams of the PulseAudio client library, which
// PulseAudio and PipeWire's pulse server both answer. The library is loaded
// at run time, so a machine without it starts the game silent.
//
// The rule of the connection:
// - The library's own thread (its threaded main loop) keeps the connection:
//   it connects, asks the server's name, keeps a fresh stream ready, corked,
//   and prints one line at each change between sound on and sound off. The
//   game's thread takes the loop's lock only to write a cue or to close.
// - srv_open waits for the connection at most kConnectS; it goes on behind.
// - A connection that fails or ends, a server that leaves a request
//   unanswered for kAnswerS, or an attempt not ready within kPatienceS: all
//   of it is let go, and a new attempt starts kRetryS after the last began
//   (a server just started may take seconds to make its first stream).
//   Cues meanwhile are dropped at once.
// - A cue that follows silence goes into the fresh stream, written before it
//   is uncorked, so the stream starts on the cue's first sample. Until
//   kRetireS past the end of its last cue, that stream takes the next cue:
//   queued behind one still playing, or at once into a stream run empty
//   (which halts there, as its prebuffer is one frame). Then it is closed:
//   a silent game holds only the corked fresh stream, and the sink can go
//   idle.
// - A cue is queued whole while the server takes it; one that finds the
//   server taking nothing for kFrameS loses the rest of its samples.
#include "server.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include <dlfcn.h>
#include <pulse/pulseaudio.h>
#include <sys/time.h>

#include "koraxx.h"

constexpr const char *kLibrary = "libpulse.so.0";
constexpr double kConnectS = 0.05;  // the most srv_open waits for the server
constexpr double kRetryS = 1;       // between the starts of two attempts to connect
constexpr double kPatienceS = 5;    // an attempt still connecting this long is let go
constexpr double kAnswerS = 1;      // a request unanswered this long: the server stopped
constexpr double kFrameS = 0.016;   // a cue that finds the server taking nothing this long is dropped
constexpr double kRetireS = 0.4;    // a stream is closed this long after its last cue has played: within half a second
constexpr double kCloseS = 0.3;     // the most the last cue's tail may hold up the quit
constexpr double kTickS = 0.005;    // the least wait of the loop before it looks at a deadline
constexpr double kPollS = 0.001;    // the game's thread looks this often for room or a stream
constexpr size_t kFrameBytes = sizeof(int16_t);  // one signed 16-bit mono sample
constexpr uint32_t kQueueFrames = 2048;          // what the OSS device queues: a quarter second at 8000 Hz
constexpr uint32_t kRequestFrames = 32;          // 4 ms at 8000 Hz: the server's request size, hence its period
constexpr size_t kConvertFrames = 1024;          // samples converted per pa_stream_write
constexpr size_t kLeadFrames = 32;               // 4 ms of silence in front of a stream's first cue

std::atomic<int> sound_srv;

// The library's entry points, looked up by name from kSymbols.
static struct {
    decltype(&pa_threaded_mainloop_new) loop_new;
    decltype(&pa_threaded_mainloop_free) loop_free;
    decltype(&pa_threaded_mainloop_start) loop_start;
    decltype(&pa_threaded_mainloop_stop) loop_stop;
    decltype(&pa_threaded_mainloop_lock) lock;
    decltype(&pa_threaded_mainloop_unlock) unlock;
    decltype(&pa_threaded_mainloop_get_api) loop_api;
    decltype(&pa_context_new) context_new;
    decltype(&pa_context_set_state_callback) context_set_state_callback;
    decltype(&pa_context_connect) context_connect;
    decltype(&pa_context_get_state) context_get_state;
    decltype(&pa_context_errno) context_errno;
    decltype(&pa_context_get_server) context_get_server;
    decltype(&pa_context_get_server_info) context_get_server_info;
    decltype(&pa_context_disconnect) context_disconnect;
    decltype(&pa_context_unref) context_unref;
    decltype(&pa_stream_new) stream_new;
    decltype(&pa_stream_set_state_callback) stream_set_state_callback;
    decltype(&pa_stream_connect_playback) stream_connect_playback;
    decltype(&pa_stream_get_state) stream_get_state;
    decltype(&pa_stream_writable_size) stream_writable_size;
    decltype(&pa_stream_write) stream_write;
    decltype(&pa_stream_cork) stream_cork;
    decltype(&pa_stream_update_timing_info) stream_update_timing_info;
    decltype(&pa_stream_disconnect) stream_disconnect;
    decltype(&pa_stream_unref) stream_unref;
    decltype(&pa_operation_get_state) operation_get_state;
    decltype(&pa_operation_unref) operation_unref;
    decltype(&pa_strerror) strerror;
} pa;

static const struct { const char *name; void **slot; } kSymbols[] = {
    // symbol                          slot in pa
    {"pa_threaded_mainloop_new",       (void **)&pa.loop_new},
    {"pa_threaded_mainloop_free",      (void **)&pa.loop_free},
    {"pa_threaded_mainloop_start",     (void **)&pa.loop_start},
    {"pa_threaded_mainloop_stop",      (void **)&pa.loop_stop},
    {"pa_threaded_mainloop_lock",      (void **)&pa.lock},
    {"pa_threaded_mainloop_unlock",    (void **)&pa.unlock},
    {"pa_threaded_mainloop_get_api",   (void **)&pa.loop_api},
    {"pa_context_new",                 (void **)&pa.context_new},
    {"pa_context_set_state_callback",  (void **)&pa.context_set_state_callback},
    {"pa_context_connect",             (void **)&pa.context_connect},
    {"pa_context_get_state",           (void **)&pa.context_get_state},
    {"pa_context_errno",               (void **)&pa.context_errno},
    {"pa_context_get_server",          (void **)&pa.context_get_server},
    {"pa_context_get_server_info",     (void **)&pa.context_get_server_info},
    {"pa_context_disconnect",          (void **)&pa.context_disconnect},
    {"pa_context_unref",               (void **)&pa.context_unref},
    {"pa_stream_new",                  (void **)&pa.stream_new},
    {"pa_stream_set_state_callback",   (void **)&pa.stream_set_state_callback},
    {"pa_stream_connect_playback",     (void **)&pa.stream_connect_playback},
    {"pa_stream_get_state",            (void **)&pa.stream_get_state},
    {"pa_stream_writable_size",        (void **)&pa.stream_writable_size},
    {"pa_stream_write",                (void **)&pa.stream_write},
    {"pa_stream_cork",                 (void **)&pa.stream_cork},
    {"pa_stream_update_timing_info",   (void **)&pa.stream_update_timing_info},
    {"pa_stream_disconnect",           (void **)&pa.stream_disconnect},
    {"pa_stream_unref",                (void **)&pa.stream_unref},
    {"pa_operation_get_state",         (void **)&pa.operation_get_state},
    {"pa_operation_unref",             (void **)&pa.operation_unref},
    {"pa_strerror",                    (void **)&pa.strerror},
};

enum State { kOff, kConnecting, kOn };

static void *library;
static pa_threaded_mainloop *loop;
static pa_mainloop_api *api;
static pa_context *context;
static pa_stream *playing;      // the stream of the last cue, until it is retired
static pa_stream *fresh;        // corked and empty, for the next cue after silence
static pa_time_event *tick;
static pa_operation *watched;   // the oldest request still unanswered, or null
static double watched_at;
static State state;
static double attempt_at;       // when the last attempt to connect began
static double played_by;        // when what was written to playing will have played
static uint32_t stream_rate;
static char server_name[160];
static char failure[200];       // why the last attempt failed, "" while none did
static int16_t converted[kConvertFrames];

// ---- the connection, in the loop's thread ------------------------------------

static void on_tick(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *);

// Seconds from now to the next deadline of the loop, negative for none: a
// request unanswered, an attempt to give up or to make again, a stream to
// retire.
static double next_deadline()
{
    double next = -1, now = monotonic();
    auto take = [&](double at) {
        double in = at - now;
        in = in > kTickS ? in : kTickS;
        if (next < 0 || in < next)
            next = in;
    };
    if (watched)
        take(watched_at + kAnswerS);
    if (state != kOn)
        take(attempt_at + (state == kConnecting ? kPatienceS : kRetryS));
    if (playing)
        take(played_by + kRetireS);
    return next;
}

// Asks the loop to look at its deadlines when the next is due.
static void arm()
{
    double in = next_deadline();
    if (in < 0)
        return;
    timeval tv;
    gettimeofday(&tv, nullptr);
    long us = tv.tv_usec + (long)(in * 1e6);
    tv.tv_sec += us / 1000000;
    tv.tv_usec = us % 1000000;
    if (tick)
        api->time_restart(tick, &tv);
    else
        tick = api->time_new(api, &tv, on_tick, nullptr);
}

static void close_stream(pa_stream *&s)
{
    if (!s)
        return;
    pa.stream_set_state_callback(s, nullptr, nullptr);
    pa.stream_disconnect(s);
    pa.stream_unref(s);
    s = nullptr;
}

// Lets go of the streams, the connection and the request watched; with why,
// says that sound is off when it was on.
static void release(const char *why)
{
    if (watched) {
        pa.operation_unref(watched);
        watched = nullptr;
    }
    close_stream(playing);
    close_stream(fresh);
    if (context) {
        pa.context_set_state_callback(context, nullptr, nullptr);
        pa.context_disconnect(context);
        pa.context_unref(context);
        context = nullptr;
    }
    if (state == kOn && why) {
        printf("sound off: %s\n", why);
        fflush(stdout);
    }
    state = kOff;
    sound_srv = 0;
    if (api)
        arm();
}

// Keeps an eye on a request: the server that leaves it unanswered has stopped.
static void watch(pa_operation *o)
{
    if (!o)
        return;
    if (watched && pa.operation_get_state(watched) != PA_OPERATION_RUNNING) {
        pa.operation_unref(watched);
        watched = nullptr;
    }
    if (watched) {
        pa.operation_unref(o);
        return;
    }
    watched = o;
    watched_at = monotonic();
    arm();
}

// The reason the connection failed, in the library's words, kept for the
// set-up's line.
static void note_failure()
{
    snprintf(failure, sizeof failure, "%s", pa.strerror(pa.context_errno(context)));
}

static void stream_changed(pa_stream *s, void *)
{
    pa_stream_state_t st = pa.stream_get_state(s);
    if (st == PA_STREAM_READY && s == fresh && state == kConnecting) {
        state = kOn;
        sound_srv = 1;
        const char *address = pa.context_get_server(context);
        printf("sound through the sound server %s (%s)\n", server_name[0] ? server_name : "of unknown name",
               address ? address : "default");
        fflush(stdout);
    } else if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) {
        note_failure();
        release("the sound server connection ended");
    }
}

// A new stream, corked, for the next cue that follows silence. Signed
// 16-bit, as with unsigned 8-bit some servers rest between cues at
// full-scale negative and every cue starts with a thump. The queue is the
// OSS device's (so a long cue holds up the game as there); requests of one
// short period set the server's own; a prebuffer of one frame halts a
// stream that runs empty instead of letting it run on past what was written.
static void open_fresh()
{
    pa_sample_spec format = {PA_SAMPLE_S16LE, stream_rate, 1};
    fresh = pa.stream_new(context, "Deziv1 sound effects", &format, nullptr);
    if (!fresh) {
        note_failure();
        release("the sound server connection ended");
        return;
    }
    pa_buffer_attr attr;
    attr.maxlength = 2 * kQueueFrames * kFrameBytes;
    attr.tlength = kQueueFrames * kFrameBytes;
    attr.prebuf = kFrameBytes;
    attr.minreq = kRequestFrames * kFrameBytes;
    attr.fragsize = (uint32_t)-1;
    pa_stream_flags_t flags = (pa_stream_flags_t)(PA_STREAM_START_CORKED | PA_STREAM_EARLY_REQUESTS);
    pa.stream_set_state_callback(fresh, stream_changed, nullptr);
    if (pa.stream_connect_playback(fresh, nullptr, &attr, flags, nullptr, nullptr) < 0) {
        note_failure();
        release("the sound server connection ended");
    }
}

// The server has said its name: the first stream follows.
static void got_server_info(pa_context *, const pa_server_info *info, void *)
{
    if (state != kConnecting || fresh)
        return;
    server_name[0] = 0;
    if (info)
        snprintf(server_name, sizeof server_name, "%s %s", info->server_name, info->server_version);
    open_fresh();
}

static void context_changed(pa_context *c, void *)
{
    pa_context_state_t st = pa.context_get_state(c);
    if (st == PA_CONTEXT_READY) {
        if (pa_operation *o = pa.context_get_server_info(c, got_server_info, nullptr))
            pa.operation_unref(o);
    } else if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
        note_failure();
        release("the sound server connection ended");
    }
}

// One attempt to connect; the callbacks above carry it on.
static void attempt()
{
    release(nullptr);
    attempt_at = monotonic();
    failure[0] = 0;
    state = kConnecting;
    context = pa.context_new(api, "Deziv1");
    if (!context) {
        snprintf(failure, sizeof failure, "the sound library could not start");
        release(nullptr);
        return;
    }
    pa.context_set_state_callback(context, context_changed, nullptr);
    // No autospawn: a game must not start a sound server of its own. A
    // connection refused at once has been let go by context_changed already.
    if (pa.context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        if (context)
            note_failure();
        release(nullptr);
        return;
    }
    arm();
}

// The loop's deadlines, each acted on once it is due.
static void on_tick(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *)
{
    double now = monotonic();
    if (watched && pa.operation_get_state(watched) != PA_OPERATION_RUNNING) {
        pa.operation_unref(watched);
        watched = nullptr;
    }
    if (watched && now - watched_at >= kAnswerS)
        release("the sound server stopped answering");
    if (state != kOn && now - attempt_at >= (state == kConnecting ? kPatienceS : kRetryS))
        attempt();
    if (playing && now >= played_by + kRetireS)
        close_stream(playing);
    arm();
}

// ---- the game's side -------------------------------------------------------------

// The set-up's line when it ends silent.
static int silent(const char *why)
{
    printf("no sound server: playing silent (%s)\n", why);
    fflush(stdout);
    return 0;
}

// Finds the library and its entry points; the reason in why when not.
static bool load(char *why, size_t size)
{
    library = library ? library : dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *e = dlerror();
        snprintf(why, size, "%s", e ? e : kLibrary);
        return false;
    }
    for (const auto &s : kSymbols)
        if (!(*s.slot = dlsym(library, s.name))) {
            snprintf(why, size, "%s has no %s", kLibrary, s.name);
            return false;
        }
    return true;
}

// With the lock held: gives the loop's thread kPollS to answer.
static void pause_locked()
{
    pa.unlock(loop);
    timespec rest = {0, (long)(kPollS * 1e9)};
    nanosleep(&rest, nullptr);
    pa.lock(loop);
}

int srv_open(int rate)
{
    char why[200];
    if (!load(why, sizeof why))
        return silent(why);
    // A server that dies leaves a socket that raises SIGPIPE on the next
    // write; the library asks the kernel not to, but a write through any
    // other path of it must not end the game either.
    signal(SIGPIPE, SIG_IGN);
    loop = pa.loop_new();
    if (!loop)
        return silent("the sound library could not start");
    api = pa.loop_api(loop);
    stream_rate = (uint32_t)rate;
    pa.lock(loop);
    attempt();
    if (pa.loop_start(loop) < 0) {
        release(nullptr);
        pa.unlock(loop);
        pa.loop_free(loop);
        loop = nullptr;
        return silent("the sound library could not start");
    }
    double end = monotonic() + kConnectS;
    while (state == kConnecting && monotonic() < end)
        pause_locked();
    // On, the loop has said so; off, or not yet, it is said here.
    State now = state;
    snprintf(why, sizeof why, "%s", failure);
    pa.unlock(loop);
    if (now == kConnecting) {
        printf("no sound server yet: playing silent until it answers\n");
        fflush(stdout);
    } else if (now == kOff) {
        silent(why[0] ? why : "no answer");
    }
    return now == kOn;
}

// With the lock held: the stream for a cue that starts now. The stream of
// the last cue takes it until it is retired: behind what it still plays, or,
// run empty, at once, as a stream that plays on does. After silence the
// fresh stream does, waited for at most kFrameS, and the next fresh one is
// asked for.
static pa_stream *stream_for_cue()
{
    if (playing)
        return playing;
    double end = monotonic() + kFrameS;
    while (state == kOn && fresh && pa.stream_get_state(fresh) != PA_STREAM_READY && monotonic() < end)
        pause_locked();
    if (state != kOn || !fresh || pa.stream_get_state(fresh) != PA_STREAM_READY)
        return nullptr;
    playing = fresh;
    fresh = nullptr;
    played_by = 0;
    open_fresh();
    return state == kOn ? playing : nullptr;
}

// With the lock held: the cue's samples into s as the server takes them.
// While the queue is full a request goes to the server: one that leaves it
// unanswered for kFrameS, or that takes nothing for as long as the queue
// lasts, has stopped, and the rest of the cue is dropped. A corked stream is
// uncorked once the first samples are in it. A cue that starts a stream, or
// one run empty, goes behind kLeadFrames of silence: a server that mixes
// ahead takes back what it mixed when a stream starts again, and loses the
// first samples it had mixed of the new cue (PulseAudio's take about 3 ms).
static void queue(pa_stream *s, const unsigned char *samples, size_t n)
{
    size_t done = 0;
    double progress = monotonic(), asked_at = 0, answered_at = -1;
    pa_operation *asked = nullptr;   // the request that shows the server still answers
    bool corked = played_by == 0;
    if (progress >= played_by) {
        static const int16_t lead[kLeadFrames] = {};
        if (pa.stream_write(s, lead, sizeof lead, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        played_by = progress + (double)kLeadFrames / stream_rate;
    }
    while (done < n && state == kOn && s == playing) {
        size_t room = pa.stream_writable_size(s);
        if (room == (size_t)-1)
            break;
        room /= kFrameBytes;
        if (room == 0) {
            double now = monotonic();
            if (asked && pa.operation_get_state(asked) != PA_OPERATION_RUNNING) {
                pa.operation_unref(asked);
                asked = nullptr;
                answered_at = now;
            }
            if (!asked && now - answered_at >= kFrameS) {
                asked = pa.stream_update_timing_info(s, nullptr, nullptr);
                asked_at = now;
            }
            if (!asked && now - answered_at >= kFrameS)
                break;
            if (asked && now - asked_at >= kFrameS)
                break;
            if (now - progress >= (double)kQueueFrames / stream_rate + kFrameS)
                break;
            pause_locked();
            continue;
        }
        size_t k = n - done;
        k = k < room ? k : room;
        k = k < kConvertFrames ? k : kConvertFrames;
        for (size_t i = 0; i < k; i++)
            converted[i] = (int16_t)((samples[done + i] - 128) * 256);
        if (pa.stream_write(s, converted, k * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            break;
        done += k;
        progress = monotonic();
        played_by = (played_by > progress ? played_by : progress) + (double)k / stream_rate;
        if (corked) {
            corked = false;
            watch(pa.stream_cork(s, 0, nullptr, nullptr));
        }
    }
    if (asked)
        pa.operation_unref(asked);
}

void srv_write(const unsigned char *samples, size_t n)
{
    if (!loop)
        return;
    pa.lock(loop);
    pa_stream *s = state == kOn ? stream_for_cue() : nullptr;
    if (s) {
        queue(s, samples, n);
        // The answer to a request sent behind the cue shows that the server
        // is still there.
        if (state == kOn && s == playing)
            watch(pa.stream_update_timing_info(s, nullptr, nullptr));
        arm();
    }
    pa.unlock(loop);
}

void srv_close()
{
    if (!loop)
        return;
    pa.lock(loop);
    bool on = state == kOn;
    // Let the last cue's tail play, briefly: the quit must not wait on it.
    double end = monotonic() + kCloseS;
    while (state == kOn && playing && monotonic() < played_by && monotonic() < end)
        pause_locked();
    release(nullptr);
    if (tick) {
        api->time_free(tick);
        tick = nullptr;
    }
    pa.unlock(loop);
    pa.loop_stop(loop);
    pa.loop_free(loop);
    loop = nullptr;
    api = nullptr;
    sound_srv = 0;
    if (on)
        printf("Cerrando sonido\n");
}
