#include "core/run/sound.h"

#include "core/io/sample_ring.h"
#include "core/run/pacing.h"
#include "core/run/run_control.h"

#include <portaudio.h>

#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

std::atomic<bool> audioEnabled{true};
std::atomic<bool> driveSoundsEnabled{true};

int16_t* stepSound = nullptr;
int stepSoundLength = 0;
int stepSoundPos = 0;
std::atomic<bool> stepSoundRestart{false};
int16_t* spinSound = nullptr;
int spinSoundLength = 0;
int spinSoundPos = 0;
std::atomic<uint8_t> driveMotorSound{0};

int16_t lastSampleLeft = 0, lastSampleRight = 0;

std::atomic<int> audioStarvedCount{0};
std::atomic<int> audioUnderrunCount{0};
QString audioInfoText;

std::atomic<SoundThread*> soundThreadInstance{nullptr};
std::condition_variable soundThreadWait;
std::mutex soundThreadMutex;

namespace {

constexpr int sampleRateHz = 62500;

// The audio libraries under PortAudio report every missing card and server on standard
// error while they probe; the "[SND] " lines are the only report wanted there.
class QuietStderr {
public:
    QuietStderr() {
        std::fflush(stderr);
        saved = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    ~QuietStderr() {
        std::fflush(stderr);
        if (saved >= 0) {
            dup2(saved, STDERR_FILENO);
            close(saved);
        }
    }

private:
    int saved;
};

int audioCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                  PaStreamCallbackFlags status, void*) {
    fillAudioBuffer(static_cast<int16_t*>(output), frames, (status & paOutputUnderflow) != 0);
    return paContinue;
}

} // namespace

void loadWavSamples(const QString& path, int16_t*& samples, int& count) {
    samples = nullptr;
    count = 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = file.readAll();
    const qsizetype marker = bytes.indexOf("data", 12);
    if (marker < 0 || bytes.size() - marker < 8) return;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData()) + marker + 4;
    const uint32_t size = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    if (size < 1 || uint64_t(bytes.size()) < uint64_t(marker) + 8 + size) return;
    samples = new int16_t[size];
    for (uint32_t i = 0; i < size; ++i) samples[i] = int16_t((int(p[4 + i]) - 128) << 8);
    count = int(size);
}

int16_t mixEffect(int16_t channel, int16_t effect) {
    const float x = channel / 32768.0f;
    const float y = effect / 32768.0f;
    const float mixed = effect < 0 ? x + y : x + y - x * y;
    const float scaled = 32768.0f * mixed;
    if (scaled >= 32767.0f) return 32767;
    if (scaled <= -32768.0f) return -32768;
    return int16_t(scaled);
}

void fillAudioBuffer(int16_t* out, unsigned long frames, bool underflow) {
    if (underflow) audioUnderrunCount.fetch_add(1);
    const uint32_t write = sampleRingWrite.load(std::memory_order_acquire);
    uint32_t read = sampleRingRead.load(std::memory_order_relaxed);
    if (uint32_t(ringFillFrames(write, read)) < frames) audioStarvedCount.fetch_add(1);

    const bool effects = driveSoundsEnabled.load(std::memory_order_relaxed);
    const bool sound = audioEnabled.load(std::memory_order_relaxed);
    const bool hum = effects && spinSound && driveMotorSound.load(std::memory_order_relaxed);
    // Only this side moves the click: a restart requested at a frame end is never lost.
    if (stepSoundRestart.exchange(false)) stepSoundPos = 0;

    int16_t left = lastSampleLeft, right = lastSampleRight;
    for (unsigned long i = 0; i < frames; ++i) {
        if (read != write) {
            left = sampleRing[read];
            right = sampleRing[(read + 1) & sampleRingMask];
            read = (read + 2) & sampleRingMask;
        }
        int16_t l = left, r = right;
        if (effects && stepSound && stepSoundPos < stepSoundLength) {
            const int16_t s = stepSound[stepSoundPos++];
            l = mixEffect(l, s);
            r = mixEffect(r, s);
        }
        if (hum) {
            const int16_t s = spinSound[spinSoundPos];
            if (++spinSoundPos >= spinSoundLength) spinSoundPos = 0;
            l = mixEffect(l, s);
            r = mixEffect(r, s);
        }
        out[2 * i] = sound ? l : 0;
        out[2 * i + 1] = sound ? r : 0;
    }
    lastSampleLeft = left;
    lastSampleRight = right;
    sampleRingRead.store(read, std::memory_order_release);
    if (!hum) spinSoundPos = 0;
}

SoundThread::SoundThread(QObject* parent) : QThread(parent) {
    soundThreadInstance.store(this);
    loadWavSamples(QStringLiteral(":/images/step.wav"), stepSound, stepSoundLength);
    stepSoundPos = stepSoundLength;
    loadWavSamples(QStringLiteral(":/images/spin.wav"), spinSound, spinSoundLength);
    for (int i = 0; i < spinSoundLength; ++i) spinSound[i] = int16_t((spinSound[i] * 51) >> 8);
    spinSoundPos = 0;

    PaError err;
    {
        QuietStderr quiet;
        err = Pa_Initialize();
    }
    if (err != paNoError) {
        fail(QStringLiteral("Pa_Initialize failed: %1 — sound disabled").arg(QString::fromUtf8(Pa_GetErrorText(err))));
        return;
    }
    paInitialised = true;

    openStream();
}

bool SoundThread::openStream() {
    // PortAudio's default output device; on this platform there is no host-specific set-up.
    PaStreamParameters params{};
    params.device = Pa_GetDefaultOutputDevice();
    if (params.device == paNoDevice) {
        fail(QStringLiteral("No default output device — sound disabled"));
        return false;
    }
    params.channelCount = 2;
    params.sampleFormat = paInt16;
    params.suggestedLatency = Pa_GetDeviceInfo(params.device)->defaultLowOutputLatency;
    params.hostApiSpecificStreamInfo = nullptr;
    PaStream* s = nullptr;
    const int frames = effectiveLatencyFrames();
    PaError err;
    {
        QuietStderr quiet;
        err = Pa_OpenStream(&s, nullptr, &params, sampleRateHz, unsigned(frames), paNoFlag, audioCallback, nullptr);
    }
    if (err != paNoError) {
        fail(QStringLiteral("Pa_OpenStream failed: %1 — sound disabled").arg(QString::fromUtf8(Pa_GetErrorText(err))));
        return false;
    }
    stream = s;
    failureText.clear();
    bufferFrames = frames;
    const PaDeviceInfo* device = Pa_GetDeviceInfo(params.device);
    const PaStreamInfo* info = Pa_GetStreamInfo(s);
    audioInfoText =
        QStringLiteral("Audio: %1 — %2 — %3 ms")
            .arg(QString::fromUtf8(Pa_GetHostApiInfo(device->hostApi)->name), QString::fromUtf8(device->name))
            .arg(info ? 1000.0 * info->outputLatency : 0.0, 0, 'f', 1);
    return true;
}

void SoundThread::fail(const QString& text) {
    failureText = text;
    std::fprintf(stderr, "[SND] %s\n", text.toUtf8().constData());
}

bool SoundThread::reopenStream() {
    if (!paInitialised) return false;
    if (stream) {
        Pa_CloseStream(static_cast<PaStream*>(stream));
        stream = nullptr;
        bufferFrames = 0;
    }
    return openStream();
}

SoundThread::~SoundThread() {
    requestStop();
    wait();
    finishedRuns.load(std::memory_order_acquire);
    soundThreadInstance.store(nullptr);
    if (stream) {
        Pa_StopStream(static_cast<PaStream*>(stream));
        Pa_CloseStream(static_cast<PaStream*>(stream));
    }
    if (paInitialised) Pa_Terminate();
    delete[] stepSound;
    delete[] spinSound;
    stepSound = spinSound = nullptr;
    stepSoundLength = spinSoundLength = 0;
}

void SoundThread::requestStop() {
    std::lock_guard lock(soundThreadMutex);
    stopRequested.store(1);
    soundThreadWait.notify_all();
}

void SoundThread::run() {
    if (stream) {
        PaStream* s = static_cast<PaStream*>(stream);
        if (Pa_StartStream(s) == paNoError) audioStreamRunning.store(true);
        {
            std::unique_lock lock(soundThreadMutex);
            while (!stopRequested.load()) soundThreadWait.wait_for(lock, std::chrono::milliseconds(200));
        }
        audioStreamRunning.store(false);
        Pa_StopStream(s);
    }
    finishedRuns.fetch_add(1, std::memory_order_release);
}
