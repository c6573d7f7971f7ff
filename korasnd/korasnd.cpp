// Sound output: the OSS device, raw file playback and the two-half output ring;
// without /dev/dsp the samples go to the sound server (server.cpp).
#include <cstdio>

#include <fcntl.h>
#include <linux/soundcard.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "koraxx.h"
#include "korasnd.h"
#include "server.h"

constexpr int kFragments = 0x00080008; // 8 fragments (high half) of 2^8 = 256 bytes (low half)
constexpr long kChunk = 8000;          // bytes per write of play_raw: one second at 8000 Hz
constexpr int kRing = 2048;
constexpr int kHalf = kRing / 2;
static_assert(sizeof final_wave == kRing, "the ring is two halves of 1024 bytes");

int sound_fd;
unsigned char final_wave[2048];
int waveptr;
int wavflag;

static unsigned char chunk[kChunk];

// Reports the step that just failed and leaves the program silent. The step's
// text is still in the stdout buffer: flush it so the console reads in order.
static int failed()
{
    fflush(stdout);
    perror("failed");
    if (sound_fd > 0)
        close(sound_fd);
    sound_fd = 0;
    return 0;
}

int snd_open(int rate)
{
    waveptr = 0;
    wavflag = 0;

    printf("opening /dev/dsp...");
    // A constant flag: a fortified build turns variable flags into __open_2,
    // which OSS emulations that preload open() do not catch.
    sound_fd = open("/dev/dsp", O_WRONLY);
    if (sound_fd < 0) {
        failed();
        return srv_open(rate);
    }
    printf("done.\n");

    printf("setting unsigned 8-bit format...");
    int format = AFMT_U8;
    if (ioctl(sound_fd, SNDCTL_DSP_SETFMT, &format) < 0)
        return failed();
    printf("done.\n");

    printf("setting mono mode...");
    int stereo = 0;
    if (ioctl(sound_fd, SNDCTL_DSP_STEREO, &stereo) < 0)
        return failed();
    printf("done.\n");

    // The driver answers with the rate it will use; any answer is accepted.
    printf("setting sound rate to %dHz...", rate);
    int speed = rate;
    if (ioctl(sound_fd, SNDCTL_DSP_SPEED, &speed) < 0)
        return failed();
    printf("got %dHz...done.\n", speed);

    // A short device queue keeps the tail of a cue to a quarter second.
    printf("setting soundfrags...");
    int fragments = kFragments;
    if (ioctl(sound_fd, SNDCTL_DSP_SETFRAGMENT, &fragments) < 0)
        return failed();
    printf("done.\n");
    return 1;
}

void snd_close()
{
    srv_close();
    if (sound_fd == 0)
        return;
    close(sound_fd);
    // Forget the descriptor, so a later cue cannot write into whatever file
    // reuses its number.
    sound_fd = 0;
    printf("Cerrando sonido\n");
}

void play_raw(const char *path)
{
    if (sound_fd == 0 && sound_srv == 0)
        return;
    FILE *f = fopen_regular(path);
    if (!f) {
        error(kFileNotFound);
        return;
    }
    fseek(f, 0, SEEK_END);
    long remaining = ftell(f);
    fseek(f, 0, SEEK_SET);
    // A file that cannot seek (a pipe) gives -1: count it as empty rather
    // than let the size run past the buffer.
    if (remaining < 0)
        remaining = 0;
    // At least one write, so an empty file still makes one of zero bytes.
    // Only what was read goes to the device, and a short read ends the
    // cue: a file that shrank, or a directory whose size is no length of
    // samples, must neither send stale bytes nor play for ever.
    do {
        size_t n = remaining < kChunk ? (size_t)remaining : (size_t)kChunk;
        size_t got = fread(chunk, 1, n, f);
        if (sound_fd != 0) {
            ssize_t put = write(sound_fd, chunk, got);
            (void)put;
        } else {
            srv_write(chunk, got);
        }
        if (got < n)
            break;
        remaining -= kChunk;
    } while (remaining > 0);
    fclose(f);
}

void snd_output(uint32_t len, const unsigned char *data)
{
    if (sound_fd == 0 && sound_srv == 0)
        return;
    for (uint32_t i = 0; i < len; i++) {
        final_wave[waveptr++] = data[i];
        if (waveptr == kRing) {
            waveptr = 0;
            wavflag = 2;
        } else if (waveptr == kHalf) {
            wavflag = 1;
        }
    }
    if (wavflag != 0) {
        const unsigned char *half = final_wave + (wavflag == 2 ? kHalf : 0);
        if (sound_fd == 0)
            srv_write(half, kHalf);
        else if (write(sound_fd, half, kHalf) < kHalf)
            printf("wrote less than 1024 bytes\n");
        wavflag = 0;
    }
}
