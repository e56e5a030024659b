#include "core/run/sound.h"

#include "core/io/sample_ring.h"
#include "core/run/pacing.h"
#include "core/run/run_control.h"

#include <portaudio.h>

#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <thread>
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
// A running stream whose callback has not come for this long is taken as lost; a callback is
// due every 2 to 8 ms, and the limit leaves room for a loaded host.
constexpr auto stallLimit = std::chrono::milliseconds(2000);
constexpr auto watchPeriod = std::chrono::milliseconds(100);
// A start, stop or close that takes longer waits for a server that went away.
constexpr auto callLimit = std::chrono::milliseconds(2000);

// Each opened stream gets a tag, its callback's user data. Only the live stream's callback
// takes from the ring; an abandoned one that runs again writes silence and ends itself.
uintptr_t lastStreamTag = 0; // GUI thread
std::atomic<uintptr_t> liveStreamTag{0};
std::atomic<uintptr_t> finishedStreamTag{0}; // the stream PortAudio last reported as ended
std::atomic<uint32_t> audioCallbacks{0};     // callbacks of the live stream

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
                  PaStreamCallbackFlags status, void* tag) {
    if (reinterpret_cast<uintptr_t>(tag) != liveStreamTag.load(std::memory_order_acquire)) {
        std::memset(output, 0, frames * 2 * sizeof(int16_t));
        return paAbort;
    }
    audioCallbacks.fetch_add(1, std::memory_order_relaxed);
    fillAudioBuffer(static_cast<int16_t*>(output), frames, (status & paOutputUnderflow) != 0);
    return paContinue;
}

void streamFinished(void* tag) { finishedStreamTag.store(reinterpret_cast<uintptr_t>(tag)); }

// Runs call on a thread of its own and waits for it up to callLimit: false when it did not
// return by then. That thread is left behind, blocked in PortAudio for good.
template <typename Call>
bool returnsInTime(Call call, PaError& result) {
    struct Outcome {
        std::mutex mutex;
        std::condition_variable returned;
        bool done = false;
        PaError result = paNoError;
    };
    const auto outcome = std::make_shared<Outcome>();
    std::thread([outcome, call] {
        const PaError r = call();
        std::lock_guard lock(outcome->mutex);
        outcome->result = r;
        outcome->done = true;
        outcome->returned.notify_all();
    }).detach();
    std::unique_lock lock(outcome->mutex);
    if (!outcome->returned.wait_for(lock, callLimit, [&] { return outcome->done; })) return false;
    result = outcome->result;
    return true;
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
    const uintptr_t tag = ++lastStreamTag;
    PaError err;
    {
        QuietStderr quiet;
        err = Pa_OpenStream(&s, nullptr, &params, sampleRateHz, unsigned(frames), paNoFlag, audioCallback,
                            reinterpret_cast<void*>(tag));
    }
    if (err != paNoError) {
        fail(QStringLiteral("Pa_OpenStream failed: %1 — sound disabled").arg(QString::fromUtf8(Pa_GetErrorText(err))));
        return false;
    }
    Pa_SetStreamFinishedCallback(s, streamFinished);
    liveStreamTag.store(tag, std::memory_order_release);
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

QString SoundThread::lostText() { return QStringLiteral("Sound output lost — sound disabled"); }

bool SoundThread::reopenStream() {
    if (!paInitialised) return false;
    if (stream && !streamLost()) {
        PaStream* s = static_cast<PaStream*>(stream);
        PaError err;
        if (!returnsInTime([s] { return Pa_CloseStream(s); }, err)) abandonStream();
    }
    stream = nullptr;
    bufferFrames = 0;
    // PortAudio is not initialised again: once a server went away, its JACK host asserts as it
    // terminates. A server of another host that came back is reached all the same.
    if (!openStream()) return false;
    lost.store(false, std::memory_order_release);
    return true;
}

SoundThread::~SoundThread() {
    requestStop();
    wait();
    finishedRuns.load(std::memory_order_acquire);
    soundThreadInstance.store(nullptr);
    // After an abandoned stream PortAudio is left as it is: closing it down would wait on that
    // stream or assert that its server is still there.
    PaError err;
    if (stream && !streamLost() &&
        !returnsInTime([s = static_cast<PaStream*>(stream)] { return Pa_CloseStream(s); }, err))
        abandonStream();
    if (paInitialised && !abandonedAny.load()) returnsInTime(Pa_Terminate, err);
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

// The first start after a loss finds no stream and ends at once, as without a device.
void SoundThread::run() {
    if (hasStream()) {
        PaStream* s = static_cast<PaStream*>(stream);
        finishedStreamTag.store(0);
        PaError err = paNoError;
        bool served = returnsInTime([s] { return Pa_StartStream(s); }, err) && err == paNoError;
        if (served) {
            audioStreamRunning.store(true);
            served = watchStream();
            audioStreamRunning.store(false);
        }
        if (!served || !returnsInTime([s] { return Pa_StopStream(s); }, err)) {
            abandonStream();
            emit OnOutputLost();
        }
    }
    finishedRuns.fetch_add(1, std::memory_order_release);
}

bool SoundThread::watchStream() {
    using Clock = std::chrono::steady_clock;
    const uintptr_t tag = liveStreamTag.load();
    uint32_t seen = audioCallbacks.load(std::memory_order_relaxed);
    Clock::time_point lastCallback = Clock::now();
    std::unique_lock lock(soundThreadMutex);
    while (!stopRequested.load()) {
        soundThreadWait.wait_for(lock, watchPeriod);
        const uint32_t count = audioCallbacks.load(std::memory_order_relaxed);
        const Clock::time_point now = Clock::now();
        if (count != seen) {
            seen = count;
            lastCallback = now;
        } else if (now - lastCallback > stallLimit) {
            return false;
        }
        if (finishedStreamTag.load() == tag) return false;
    }
    return true;
}

// Never touched again: a late callback of it writes silence, and the GUI thread drops the
// pointer at the next reopenStream.
void SoundThread::abandonStream() {
    liveStreamTag.store(0, std::memory_order_release);
    audioStreamRunning.store(false);
    abandonedAny.store(true);
    lost.store(true, std::memory_order_release);
    std::fprintf(stderr, "[SND] %s\n", lostText().toUtf8().constData());
}
