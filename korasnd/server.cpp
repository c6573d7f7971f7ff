// Sound output through the desktop's sound server, for machines without
// /dev/dsp: a playback stream of the PulseAudio client library, which
// PulseAudio and PipeWire's pulse server both answer. The library is loaded
// at run time, so a machine without it starts the game silent.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <pulse/pulseaudio.h>

#include "koraxx.h"
#include "korasnd.h"

constexpr const char *kLibrary = "libpulse.so.0";
constexpr long kStallMs = 1000;        // a server that takes nothing for this long is given up
constexpr long kCloseMs = 300;         // the most the last cue's tail may hold up the quit
constexpr uint32_t kQueueFrames = 2048; // what the OSS device queues: a quarter second at 8000 Hz
constexpr uint32_t kPeriodFrames = 64;  // 8 ms at 8000 Hz: the server's request size, hence its period
constexpr size_t kConvert = 1024;       // samples converted per pa_stream_write
constexpr size_t kLeadFrames = 32;      // silence before a cue that follows silence on PulseAudio: 4 ms
constexpr long kFlushSlackMs = 5;       // a tail this short may be cut when a cue follows

int sound_srv;

// The library's entry points, looked up by name from kSymbols.
static struct {
    decltype(&pa_mainloop_new) mainloop_new;
    decltype(&pa_mainloop_get_api) mainloop_get_api;
    decltype(&pa_mainloop_prepare) mainloop_prepare;
    decltype(&pa_mainloop_poll) mainloop_poll;
    decltype(&pa_mainloop_dispatch) mainloop_dispatch;
    decltype(&pa_mainloop_free) mainloop_free;
    decltype(&pa_context_new) context_new;
    decltype(&pa_context_connect) context_connect;
    decltype(&pa_context_get_state) context_get_state;
    decltype(&pa_context_errno) context_errno;
    decltype(&pa_context_get_server) context_get_server;
    decltype(&pa_context_get_server_info) context_get_server_info;
    decltype(&pa_context_disconnect) context_disconnect;
    decltype(&pa_context_unref) context_unref;
    decltype(&pa_stream_new) stream_new;
    decltype(&pa_stream_connect_playback) stream_connect_playback;
    decltype(&pa_stream_get_state) stream_get_state;
    decltype(&pa_stream_writable_size) stream_writable_size;
    decltype(&pa_stream_write) stream_write;
    decltype(&pa_stream_drain) stream_drain;
    decltype(&pa_stream_flush) stream_flush;
    decltype(&pa_stream_update_timing_info) stream_update_timing_info;
    decltype(&pa_stream_disconnect) stream_disconnect;
    decltype(&pa_stream_unref) stream_unref;
    decltype(&pa_operation_get_state) operation_get_state;
    decltype(&pa_operation_unref) operation_unref;
    decltype(&pa_strerror) strerror;
} pa;

static const struct { const char *name; void **slot; } kSymbols[] = {
    // symbol                        slot in pa
    {"pa_mainloop_new",              (void **)&pa.mainloop_new},
    {"pa_mainloop_get_api",          (void **)&pa.mainloop_get_api},
    {"pa_mainloop_prepare",          (void **)&pa.mainloop_prepare},
    {"pa_mainloop_poll",             (void **)&pa.mainloop_poll},
    {"pa_mainloop_dispatch",         (void **)&pa.mainloop_dispatch},
    {"pa_mainloop_free",             (void **)&pa.mainloop_free},
    {"pa_context_new",               (void **)&pa.context_new},
    {"pa_context_connect",           (void **)&pa.context_connect},
    {"pa_context_get_state",         (void **)&pa.context_get_state},
    {"pa_context_errno",             (void **)&pa.context_errno},
    {"pa_context_get_server",        (void **)&pa.context_get_server},
    {"pa_context_get_server_info",   (void **)&pa.context_get_server_info},
    {"pa_context_disconnect",        (void **)&pa.context_disconnect},
    {"pa_context_unref",             (void **)&pa.context_unref},
    {"pa_stream_new",                (void **)&pa.stream_new},
    {"pa_stream_connect_playback",   (void **)&pa.stream_connect_playback},
    {"pa_stream_get_state",          (void **)&pa.stream_get_state},
    {"pa_stream_writable_size",      (void **)&pa.stream_writable_size},
    {"pa_stream_write",              (void **)&pa.stream_write},
    {"pa_stream_drain",              (void **)&pa.stream_drain},
    {"pa_stream_flush",              (void **)&pa.stream_flush},
    {"pa_stream_update_timing_info", (void **)&pa.stream_update_timing_info},
    {"pa_stream_disconnect",         (void **)&pa.stream_disconnect},
    {"pa_stream_unref",              (void **)&pa.stream_unref},
    {"pa_operation_get_state",       (void **)&pa.operation_get_state},
    {"pa_operation_unref",           (void **)&pa.operation_unref},
    {"pa_strerror",                  (void **)&pa.strerror},
};

static void *library;
static pa_mainloop *loop;
static pa_context *context;
static pa_stream *stream;
static char server_name[160];
static int16_t converted[kConvert];
static long queued_until_ms;   // when what was written so far will have played
static long stream_rate;       // samples a second
static bool by_flush;          // PulseAudio itself: a cue after silence is put in place by a flush

// ---- helpers -----------------------------------------------------------------

static long now_ms()
{
    return (long)(monotonic() * 1000);
}

// False once the connection or the stream has failed or ended.
static bool alive()
{
    return pa.context_get_state(context) == PA_CONTEXT_READY && stream &&
           pa.stream_get_state(stream) == PA_STREAM_READY;
}

// One pass of the library's main loop, waiting at most ms for the server.
static bool pump(long ms)
{
    if (ms < 0)
        ms = 0;
    if (pa.mainloop_prepare(loop, (int)(ms * 1000)) < 0 || pa.mainloop_poll(loop) < 0 ||
        pa.mainloop_dispatch(loop) < 0)
        return false;
    return true;
}

// Releases everything of the connection; leaves the library loaded, as
// libraries that start threads or register handlers expect.
static void release()
{
    if (stream) {
        pa.stream_disconnect(stream);
        pa.stream_unref(stream);
        stream = nullptr;
    }
    if (context) {
        pa.context_disconnect(context);
        pa.context_unref(context);
        context = nullptr;
    }
    if (loop) {
        pa.mainloop_free(loop);
        loop = nullptr;
    }
    sound_srv = 0;
}

// The set-up's one line when it ends silent.
static int silent(const char *why)
{
    printf("no sound server: playing silent (%s)\n", why);
    fflush(stdout);
    release();
    return 0;
}

// Switches sound off for the rest of the run, saying why in one line.
static void give_up(const char *why)
{
    printf("sound off: %s\n", why);
    fflush(stdout);
    release();
}

// The reason the connection or stream failed, in the library's words.
static const char *reason()
{
    return pa.strerror(pa.context_errno(context));
}

static void got_server_info(pa_context *, const pa_server_info *info, void *)
{
    if (info)
        snprintf(server_name, sizeof server_name, "%s %s", info->server_name, info->server_version);
}

// Waits until cond holds, a state moves to failed, or limit_ms pass
// (kStallMs unless the caller gives less).
template <class Cond>
static bool wait_for(Cond cond, long limit_ms = kStallMs)
{
    long end = now_ms() + limit_ms;
    while (!cond()) {
        long left = end - now_ms();
        if (left <= 0 || !pump(left))
            return false;
        if (pa.context_get_state(context) == PA_CONTEXT_FAILED ||
            pa.context_get_state(context) == PA_CONTEXT_TERMINATED)
            return false;
        if (stream && (pa.stream_get_state(stream) == PA_STREAM_FAILED ||
                       pa.stream_get_state(stream) == PA_STREAM_TERMINATED))
            return false;
    }
    return true;
}

// ---- the server path -----------------------------------------------------------

int srv_open(int rate)
{
    library = library ? library : dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    char why[200];
    if (!library) {
        const char *e = dlerror();
        snprintf(why, sizeof why, "%s", e ? e : kLibrary);
        return silent(why);
    }
    for (const auto &s : kSymbols)
        if (!(*s.slot = dlsym(library, s.name))) {
            snprintf(why, sizeof why, "%s has no %s", kLibrary, s.name);
            return silent(why);
        }
    // A server that dies leaves a socket that raises SIGPIPE on the next
    // write; the library asks the kernel not to, but a write through any
    // other path of it must not end the game either.
    signal(SIGPIPE, SIG_IGN);

    loop = pa.mainloop_new();
    context = loop ? pa.context_new(pa.mainloop_get_api(loop), "Deziv1") : nullptr;
    if (!context)
        return silent("the sound library could not start");
    // No autospawn: a game must not start a sound server of its own.
    if (pa.context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return silent(reason());
    if (!wait_for([] { return pa.context_get_state(context) == PA_CONTEXT_READY; })) {
        if (pa.context_get_state(context) == PA_CONTEXT_FAILED)
            return silent(reason());
        return silent("the sound server did not answer within 1 s");
    }

    server_name[0] = 0;
    if (pa_operation *o = pa.context_get_server_info(context, got_server_info, nullptr)) {
        wait_for([o] { return pa.operation_get_state(o) != PA_OPERATION_RUNNING; });
        pa.operation_unref(o);
    }

    // Signed 16-bit: with unsigned 8-bit some servers rest between cues at
    // full-scale negative and every cue starts with a thump.
    pa_sample_spec format = {PA_SAMPLE_S16LE, (uint32_t)rate, 1};
    stream = pa.stream_new(context, "Deziv1 sound effects", &format, nullptr);
    if (!stream)
        return silent(reason());
    // The queue of the OSS device (so a long cue holds up the game as there),
    // requests of one small period (which with early requests sets the
    // server's own period), and no prebuffer, so a cue starts on its first
    // sample and a short one is never held back waiting for more. Such a
    // stream runs on through the silence between cues; srv_write puts a cue
    // that follows silence back at the play position.
    by_flush = strncmp(server_name, "PulseAudio (on PipeWire", 23) != 0;
    stream_rate = rate;
    pa_buffer_attr attr;
    attr.maxlength = kQueueFrames * 4;
    attr.tlength = kQueueFrames * 2;
    attr.prebuf = 0;
    attr.minreq = kPeriodFrames * 2;
    attr.fragsize = (uint32_t)-1;
    if (pa.stream_connect_playback(stream, nullptr, &attr, PA_STREAM_EARLY_REQUESTS, nullptr, nullptr) < 0)
        return silent(reason());
    if (!wait_for([] { return pa.stream_get_state(stream) == PA_STREAM_READY; })) {
        if (pa.context_get_state(context) == PA_CONTEXT_FAILED || pa.stream_get_state(stream) == PA_STREAM_FAILED)
            return silent(reason());
        return silent("the sound server gave no playback stream within 1 s");
    }
    sound_srv = 1;
    printf("sound through the sound server %s (%s)\n", server_name[0] ? server_name : "of unknown name",
           pa.context_get_server(context) ? pa.context_get_server(context) : "default");
    fflush(stdout);
    return 1;
}

void srv_write(const unsigned char *samples, size_t n)
{
    if (!sound_srv)
        return;
    // After silence the stream has run past the end of what was written,
    // and a cue written there would be dropped: it goes to the play position
    // instead, by a flush on PulseAudio, by a seek to the read position on
    // PipeWire's pulse server (which holds a flushed stream back, and whose
    // PulseAudio counterpart loses track of the seek). The server has
    // already mixed a little of what lies ahead (about 3 ms on PulseAudio,
    // one period on PipeWire's pulse server), and as much silence in front
    // of the cue takes what that costs, so the cue itself starts whole.
    long now = now_ms();
    if (now + kFlushSlackMs >= queued_until_ms) {
        queued_until_ms = now;
        pa_seek_mode_t seek = PA_SEEK_RELATIVE_ON_READ;
        if (by_flush) {
            if (pa_operation *o = pa.stream_flush(stream, nullptr, nullptr))
                pa.operation_unref(o);
            seek = PA_SEEK_RELATIVE;
        }
        static const int16_t lead[kPeriodFrames] = {};
        size_t frames = by_flush ? kLeadFrames : kPeriodFrames;
        if (pa.stream_write(stream, lead, frames * 2, nullptr, 0, seek) < 0) {
            give_up("the sound server connection ended");
            return;
        }
        queued_until_ms += (long)(frames * 1000 / stream_rate);
    }
    queued_until_ms += (long)(n * 1000 / stream_rate);

    size_t done = 0;
    long stalled_since = now_ms();
    while (done < n) {
        // Take in what the server has said since the last call.
        if (!pump(0) || !alive()) {
            give_up("the sound server connection ended");
            return;
        }
        size_t server_room = pa.stream_writable_size(stream) / 2;
        size_t room = server_room;
        if (room == (size_t)-1 / 2) {
            give_up("the sound server connection ended");
            return;
        }
        // The server's count of what it wants runs ahead after silence:
        // what our own clock says is queued keeps the queue to the OSS
        // device's length.
        long queued = (queued_until_ms - now_ms()) * stream_rate / 1000 - (long)(n - done);
        long ours = (long)kQueueFrames - (queued > 0 ? queued : 0);
        if (ours < (long)room)
            room = ours > 0 ? (size_t)ours : 0;
        if (room == 0) {
            long left = stalled_since + kStallMs - now_ms();
            if (server_room > 0) {
                // The server takes more, but the queue is full: wait one period.
                left = kPeriodFrames * 1000 / stream_rate;
                stalled_since = now_ms();
            } else if (left <= 0) {
                give_up("the sound server took no sound for 1 s");
                return;
            }
            if (!pump(left)) {
                give_up("the sound server connection ended");
                return;
            }
            continue;
        }
        size_t k = n - done;
        k = k < room ? k : room;
        k = k < kConvert ? k : kConvert;
        for (size_t i = 0; i < k; i++)
            converted[i] = (int16_t)((samples[done + i] - 128) * 256);
        if (pa.stream_write(stream, converted, k * 2, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            give_up("the sound server connection ended");
            return;
        }
        done += k;
        stalled_since = now_ms();
    }
    // The library sends from its main loop, so waiting for the answer to a
    // request sent behind the cue also sends the cue (else its end would
    // wait in the game until the next cue). The answer shows that the
    // server has taken the cue; its count of what it wants does not, as that
    // grows while the stream runs on through silence.
    pa_operation *o = pa.stream_update_timing_info(stream, nullptr, nullptr);
    bool taken = o && wait_for([o] { return pa.operation_get_state(o) != PA_OPERATION_RUNNING; });
    if (o)
        pa.operation_unref(o);
    if (!taken)
        give_up(alive() ? "the sound server took no sound for 1 s" : "the sound server connection ended");
}

void srv_close()
{
    if (!sound_srv)
        return;
    // Let the last cue's tail play, briefly: the quit must not wait on it.
    if (pa_operation *o = pa.stream_drain(stream, nullptr, nullptr)) {
        wait_for([o] { return pa.operation_get_state(o) != PA_OPERATION_RUNNING; }, kCloseMs);
        pa.operation_unref(o);
    }
    release();
    printf("Cerrando sonido\n");
}
