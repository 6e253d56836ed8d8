// sdl_loop_player FILE FRAMES: plays a music file through SDL_mixer as a
// game does, looping for ever (Mix_PlayMusic with -1), at 44,100 Hz, 16-bit
// stereo, until at least FRAMES frames have been mixed, then stops. Run it
// with SDL's disk audio driver (SDL_AUDIODRIVER=disk, SDL_DISKAUDIOFILE=OUT,
// SDL_DISKAUDIODELAY=0) and OUT holds the frames played, as fast as they
// can be mixed, after the silence SDL plays from the moment it opens the
// device until the music starts (while the device is paused and while
// SDL_mixer has no music yet): the player prints how many bytes of it come
// first ("silence N"), all that the file holds but the music mixed. Exit status 0, or 2 with a line when SDL or
// SDL_mixer fails.
#include <SDL.h>
#include <SDL_mixer.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<long long> mixed_bytes{0}; // of the music
std::atomic<bool> started{false};

// After each buffer is mixed, with the device locked: the music plays
// from the start of the first buffer in which it is playing; every buffer
// from then on counts.
void count_mixed(void *, Uint8 *, int len)
{
    if (!started && Mix_PlayingMusic() == 0)
        return;
    started = true;
    mixed_bytes += len;
}

// The size of the file the disk driver wrote, or -1.
long long written_bytes()
{
    const char *path = std::getenv("SDL_DISKAUDIOFILE");
    std::FILE *file = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (file == nullptr)
        return -1;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    if (std::fclose(file) != 0)
        return -1;
    return size;
}

int failed(const char *what)
{
    std::fprintf(stderr, "%s: %s\n", what, SDL_GetError());
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: sdl_loop_player FILE FRAMES\n");
        return 2;
    }
    const long long wanted = std::atoll(argv[2]) * 4;
    if (SDL_Init(SDL_INIT_AUDIO) != 0)
        return failed("SDL_Init");
    // Exactly this format, so that SDL converts nothing on the way out.
    if (Mix_OpenAudioDevice(44100, AUDIO_S16LSB, 2, 4096, nullptr, 0) != 0)
        return failed("Mix_OpenAudioDevice");
    Mix_Init(MIX_INIT_FLAC | MIX_INIT_OGG);
    Mix_Music *music = Mix_LoadMUS(argv[1]);
    if (music == nullptr)
        return failed("Mix_LoadMUS");
    Mix_SetPostMix(count_mixed, nullptr);
    if (Mix_PlayMusic(music, -1) != 0)
        return failed("Mix_PlayMusic");
    // The disk driver runs as fast as it can; a minute is far more than
    // this takes.
    for (int ms = 0; mixed_bytes < wanted; ++ms) {
        if (ms > 60000) {
            std::fprintf(stderr, "only %lld bytes mixed in a minute\n", mixed_bytes.load());
            return 2;
        }
        SDL_Delay(1);
    }
    Mix_HaltMusic();
    Mix_FreeMusic(music);
    // Closing waits for the buffer being written out.
    Mix_CloseAudio();
    Mix_Quit();
    SDL_Quit();
    const long long written = written_bytes();
    if (written < mixed_bytes) {
        std::fprintf(stderr, "SDL_DISKAUDIOFILE holds %lld bytes, %lld mixed\n", written, mixed_bytes.load());
        return 2;
    }
    // Every buffer from the music's first on was counted, until the device
    // closed: the rest came before.
    return std::printf("silence %lld\n", written - mixed_bytes) > 0 ? 0 : 2;
}
