#include "core/run/sound.h"

#include "core/io/sample_ring.h"
#include "core/run/pacing.h"
#include "core/run/run_control.h"

#include <portaudio.h>

#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <thread>
#include <type_traits>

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
std::mutex audioInfoMutex;
std::atomic<int> audioHostPreference{-1};

std::atomic<SoundThread*> soundThreadInstance{nullptr};
std::condition_variable soundThreadWait;
std::mutex soundThreadMutex;

namespace {

constexpr int sampleRateHz = 62500;
// A started stream whose first callback has not come for this long is taken as lost; a callback
// is due every 2 to 8 ms, and the limit leaves room for a loaded host.
constexpr auto startLimit = std::chrono::milliseconds(2000);
// One that has played is taken as lost only after a longer stall: a healthy PulseAudio reached
// through ALSA's pulse plugin holds its callbacks back for 1.97 to 1.99 s after an underflow
// (measured on a loaded host).
constexpr auto stallLimit = std::chrono::milliseconds(5000);
constexpr auto watchPeriod = std::chrono::milliseconds(100);
// A PortAudio call that takes longer waits for a server that stopped answering. Sized for a
// loaded host, not measured: set-up and open take well under a second on an idle one.
constexpr auto callLimit = std::chrono::milliseconds(3000);

// Each opened stream gets a tag, its callback's user data. Only the live stream's callback
// takes from the ring; an abandoned one that runs again writes silence and ends itself. The
// ring, the last pair and the drive-sound positions are one callback's at a time: an abandoned
// stream's callback still inside them when the next stream starts keeps them to itself.
std::atomic<uintptr_t> liveStreamTag{0};
std::atomic<uintptr_t> finishedStreamTag{0}; // the stream PortAudio last reported as ended
std::atomic<bool> ringTaken{false};
std::atomic<uint32_t> audioCallbacks{0}; // callbacks of the live stream since it was started
std::atomic<int64_t> liveSinceNs{0};     // when the live stream was started

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void writeSilence(void* output, unsigned long frames) { std::memset(output, 0, frames * 2 * sizeof(int16_t)); }

int audioCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                  PaStreamCallbackFlags status, void* tag) {
    const auto mine = reinterpret_cast<uintptr_t>(tag);
    if (mine != liveStreamTag.load(std::memory_order_acquire)) {
        writeSilence(output, frames);
        return paAbort;
    }
    if (ringTaken.exchange(true, std::memory_order_acquire)) {
        writeSilence(output, frames);
        return paContinue;
    }
    // Asked again with the ring held: the stream may have been given up meanwhile.
    const bool live = mine == liveStreamTag.load(std::memory_order_acquire);
    if (live) {
        audioCallbacks.fetch_add(1, std::memory_order_relaxed);
        fillAudioBuffer(static_cast<int16_t*>(output), frames, (status & paOutputUnderflow) != 0);
    } else {
        writeSilence(output, frames);
    }
    ringTaken.store(false, std::memory_order_release);
    return live ? paContinue : paAbort;
}

void streamFinished(void* tag) { finishedStreamTag.store(reinterpret_cast<uintptr_t>(tag)); }

// The audio libraries under PortAudio report every missing card and server on standard error
// while they probe; their own hooks keep them quiet, and the "[SND] " lines say what matters.
// They are looked up in the process: PortAudio brings them when it was built with them.
void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}
void ignoreJackMessage(const char*) {}

void quietAudioLibraries() {
    using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    using JackHandler = void (*)(const char*);
    if (void* set = dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler"))
        reinterpret_cast<int (*)(AlsaHandler)>(set)(ignoreAlsaError);
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"})
        if (void* set = dlsym(RTLD_DEFAULT, name)) reinterpret_cast<void (*)(JackHandler)>(set)(ignoreJackMessage);
}

QString paErrorText(PaError err) { return QString::fromUtf8(Pa_GetErrorText(err)); }

// A string of its own for the other thread (see audioInfo).
QString unshared(const QString& text) { return QString(text.constData(), text.size()); }

void setAudioInfo(const QString& text) {
    std::lock_guard lock(audioInfoMutex);
    audioInfoText = unshared(text);
}

// The one thread of the process that calls PortAudio, made with the first SoundThread and never
// ended, as it may be held inside PortAudio for good. It carries out what it is asked (a stream
// at the current buffer size, playing or not, PortAudio closed down), one call at a time, and
// keeps what it has where the sound thread and the window read it.
class OutputWorker {
public:
    static OutputWorker& get() {
        static OutputWorker* const worker = new OutputWorker; // never destroyed: see above
        return *worker;
    }

    // A new SoundThread: a stream is asked for, and its changes told through notify.
    void attach(std::function<void()> notify) {
        {
            std::lock_guard lock(notifyMutex);
            notifyOutput = std::move(notify);
        }
        std::lock_guard lock(mutex);
        closing = false;
        failureText.clear();
        lost = false;
        if (giveUpIfOverdueLocked()) noSound(SoundThread::notAnsweringText());
        ++openAsked;
        ask();
    }

    // The SoundThread goes: PortAudio is closed down. True when that was done within limit, so
    // that no callback can run any more.
    bool closeDown(std::chrono::milliseconds limit) {
        {
            std::lock_guard lock(notifyMutex);
            notifyOutput = nullptr;
        }
        std::unique_lock lock(mutex);
        closing = true;
        playing = false;
        ask();
        if (giveUpIfOverdueLocked()) return false;
        if (!settled.wait_for(lock, limit, [&] { return idle && !stream; })) {
            giveUpIfOverdueLocked();
            return false;
        }
        return !anyAbandoned;
    }

    void setPlaying(bool play) {
        std::lock_guard lock(mutex);
        if (play == playing) return;
        playing = play;
        ask();
    }

    void askOpen() {
        std::lock_guard lock(mutex);
        ++openAsked;
        ask();
    }

    // From the sound thread: the live stream's callbacks stopped coming.
    void abandon(uintptr_t tag) {
        std::lock_guard lock(mutex);
        abandonStream(tag, SoundThread::lostText());
    }

    // From the sound thread: a call that has not returned within callLimit is given up on, and
    // the stream with it.
    void giveUpIfOverdue() {
        std::lock_guard lock(mutex);
        giveUpIfOverdueLocked();
    }

    // What the worker has, once a call overdue is given up on.
    int frames() { return read(streamFrames); }
    bool streamLost() { return read(lost); }
    QString failure() { return read(failureText); }
    bool caughtUp() {
        std::lock_guard lock(mutex);
        return giveUpIfOverdueLocked() || idle;
    }

private:
    enum class Step { None, Initialise, Open, Start, Stop, Close, Terminate };

    template <typename T>
    T read(const T& field) {
        std::lock_guard lock(mutex);
        giveUpIfOverdueLocked();
        if constexpr (std::is_same_v<T, QString>)
            return unshared(field);
        else
            return field;
    }

    OutputWorker() {
        std::thread([this] { work(); }).detach();
    }

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (stream && streamTag == abandonedTag) dropStream();
            const Step step = nextStep();
            if (step == Step::None) {
                idle = true;
                settled.notify_all();
                wake.wait(lock);
                continue;
            }
            carryOut(step, lock);
        }
    }

    Step nextStep() {
        if (closing) {
            if (started) return Step::Stop;
            if (stream) return Step::Close;
            if (initialised && !anyAbandoned) return Step::Terminate;
            return Step::None;
        }
        if (openDone != openAsked) {
            if (!initialised && !initFailed) return Step::Initialise;
            if (started) return Step::Stop;
            if (stream) return Step::Close;
            openDone = openAsked;
            if (initialised) return Step::Open;
        }
        if (stream && playing && !started) return Step::Start;
        if (started && !playing) return Step::Stop;
        return Step::None;
    }

    // With the lock held, which is let go during the PortAudio call.
    void carryOut(Step step, std::unique_lock<std::mutex>& lock) {
        PaStream* const s = stream;
        const uintptr_t tag = streamTag;
        auto call = [&](const std::function<PaError()>& paCall) {
            callSinceNs.store(steadyNs());
            lock.unlock();
            const PaError err = paCall();
            lock.lock();
            callSinceNs.store(0);
            return err;
        };
        switch (step) {
        case Step::None: break;
        case Step::Initialise:
            quietAudioLibraries();
            if (const PaError err = call(Pa_Initialize); err != paNoError) {
                initFailed = true;
                noSound(QStringLiteral("Pa_Initialize failed: %1 — sound disabled").arg(paErrorText(err)));
            } else {
                initialised = true;
            }
            break;
        case Step::Open: openStream(call); break;
        case Step::Start:
            finishedStreamTag.store(0);
            audioCallbacks.store(0);
            liveSinceNs.store(steadyNs());
            liveStreamTag.store(tag, std::memory_order_release);
            if (const PaError err = call([s] { return Pa_StartStream(s); }); abandonedTag == tag) {
                break; // given up on meanwhile
            } else if (err != paNoError) {
                abandonStream(tag, SoundThread::lostText());
            } else {
                started = true;
                audioStreamRunning.store(true);
            }
            break;
        case Step::Stop:
            // Its callbacks write silence and end it from now on.
            liveStreamTag.store(0, std::memory_order_release);
            audioStreamRunning.store(false);
            call([s] { return Pa_StopStream(s); });
            started = false;
            break;
        case Step::Close:
            call([s] { return Pa_CloseStream(s); });
            dropStream();
            break;
        case Step::Terminate:
            call(Pa_Terminate);
            initialised = false;
            break;
        }
    }

    template <typename Call>
    void openStream(Call& call) {
        // PortAudio's default output device, or that of the preferred host when it has one; on
        // this platform there is no host-specific set-up.
        PaStreamParameters params{};
        params.device = Pa_GetDefaultOutputDevice();
        if (const int host = audioHostPreference.load(); host >= 0) {
            const PaHostApiIndex index = Pa_HostApiTypeIdToHostApiIndex(PaHostApiTypeId(host));
            if (index >= 0 && Pa_GetHostApiInfo(index)->defaultOutputDevice != paNoDevice)
                params.device = Pa_GetHostApiInfo(index)->defaultOutputDevice;
        }
        if (params.device == paNoDevice) {
            noSound(QStringLiteral("No default output device — sound disabled"));
            return;
        }
        const PaDeviceInfo* device = Pa_GetDeviceInfo(params.device);
        const PaHostApiTypeId host = Pa_GetHostApiInfo(device->hostApi)->type;
        // PortAudio's JACK host keeps the one client it made at its set-up: once a stream of it
        // was lost, an open fails, waits on a hung server for good, or asserts when that server
        // then ends. Sound comes back from there at the program's next start.
        if (host == paJACK && jackHostLost) {
            noSound(SoundThread::lostText());
            return;
        }
        params.channelCount = 2;
        params.sampleFormat = paInt16;
        params.suggestedLatency = device->defaultLowOutputLatency;
        params.hostApiSpecificStreamInfo = nullptr;
        PaStream* s = nullptr;
        const int frames = effectiveLatencyFrames();
        const uintptr_t tag = ++lastStreamTag;
        const PaError err = call([&] {
            return Pa_OpenStream(&s, nullptr, &params, sampleRateHz, unsigned(frames), paNoFlag, audioCallback,
                                 reinterpret_cast<void*>(tag));
        });
        if (err != paNoError) {
            noSound(QStringLiteral("Pa_OpenStream failed: %1 — sound disabled").arg(paErrorText(err)));
            return;
        }
        Pa_SetStreamFinishedCallback(s, streamFinished);
        stream = s;
        streamTag = tag;
        streamFrames = frames;
        streamHost = host;
        const PaStreamInfo* info = Pa_GetStreamInfo(s);
        setAudioInfo(
            QStringLiteral("Audio: %1 — %2 — %3 ms")
                .arg(QString::fromUtf8(Pa_GetHostApiInfo(device->hostApi)->name), QString::fromUtf8(device->name))
                .arg(info ? 1000.0 * info->outputLatency : 0.0, 0, 'f', 1));
        const bool wasWithout = !failureText.isEmpty();
        failureText.clear();
        lost = false;
        if (wasWithout) notify();
    }

    // Never touched again: a late callback of it writes silence, and the worker drops the
    // pointer without a call. PortAudio is then never closed down.
    void abandonStream(uintptr_t tag, const QString& why) {
        if (tag == 0 || tag != streamTag || tag == abandonedTag) return;
        abandonedTag = tag;
        anyAbandoned = true;
        jackHostLost = jackHostLost || streamHost == paJACK;
        liveStreamTag.store(0, std::memory_order_release);
        audioStreamRunning.store(false);
        streamFrames = 0;
        lost = true;
        setAudioInfo({});
        noSound(why);
        wake.notify_all();
    }

    void dropStream() {
        stream = nullptr;
        streamTag = 0;
        started = false;
        streamFrames = 0;
        streamHost = paInDevelopment;
        setAudioInfo({});
    }

    // The first reason there is no sound is told, once, and kept until a stream opens.
    void noSound(const QString& why) {
        if (!failureText.isEmpty()) return;
        failureText = unshared(why);
        std::fprintf(stderr, "[SND] %s\n", why.toUtf8().constData());
        notify();
    }

    void notify() {
        std::lock_guard lock(notifyMutex);
        if (notifyOutput) notifyOutput();
    }

    void ask() {
        idle = false;
        wake.notify_all();
    }

    // True while the worker is in a call given up on. A stream in hand is then lost; without
    // one, the output does not answer.
    bool giveUpIfOverdueLocked() {
        const int64_t since = callSinceNs.load();
        if (since == 0) return false;
        if (since == givenUpSinceNs) return true;
        if (steadyNs() - since < std::chrono::duration_cast<std::chrono::nanoseconds>(callLimit).count()) return false;
        givenUpSinceNs = since;
        lost = true;
        if (streamTag != 0)
            abandonStream(streamTag, SoundThread::lostText());
        else
            noSound(SoundThread::notAnsweringText());
        return true;
    }

    mutable std::mutex mutex; // everything below; let go for each PortAudio call that may wait
    std::condition_variable wake;
    std::condition_variable settled;
    // What is asked.
    bool playing = false;
    bool closing = false;
    uint32_t openAsked = 0;
    // What the worker has.
    bool idle = false;
    uint32_t openDone = 0;
    bool initialised = false;
    bool initFailed = false;
    PaStream* stream = nullptr;
    uintptr_t streamTag = 0;
    uintptr_t lastStreamTag = 0;
    int streamFrames = 0; // 0 while there is no stream to play
    bool started = false;
    uintptr_t abandonedTag = 0;
    bool anyAbandoned = false;
    PaHostApiTypeId streamHost = paInDevelopment;
    bool jackHostLost = false;
    bool lost = false;
    QString failureText;
    std::atomic<int64_t> callSinceNs{0}; // when the call in progress began; 0 between calls
    int64_t givenUpSinceNs = 0;          // the call given up on

    std::mutex notifyMutex; // a SoundThread that goes is told nothing more
    std::function<void()> notifyOutput;
};

} // namespace

QString audioInfo() {
    std::lock_guard lock(audioInfoMutex);
    return unshared(audioInfoText);
}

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
    if (!stepSound) {
        loadWavSamples(QStringLiteral(":/images/step.wav"), stepSound, stepSoundLength);
        loadWavSamples(QStringLiteral(":/images/spin.wav"), spinSound, spinSoundLength);
        for (int i = 0; i < spinSoundLength; ++i) spinSound[i] = int16_t((spinSound[i] * 51) >> 8);
    }
    stepSoundPos = stepSoundLength;
    spinSoundPos = 0;
    // Posted, so that a slot is never called with the worker's lock held; by name, so that the
    // posted call is made wholly inside Qt.
    OutputWorker::get().attach([this] { QMetaObject::invokeMethod(this, "outputChanged", Qt::QueuedConnection); });
}

SoundThread::~SoundThread() {
    requestStop();
    wait(); // run never waits for PortAudio
    finishedRuns.load(std::memory_order_acquire);
    soundThreadInstance.store(nullptr);
    // While a callback may still come, what it reads stays.
    if (!OutputWorker::get().closeDown(callLimit)) return;
    delete[] stepSound;
    delete[] spinSound;
    stepSound = spinSound = nullptr;
    stepSoundLength = spinSoundLength = 0;
}

QString SoundThread::lostText() { return QStringLiteral("Sound output lost — sound disabled"); }

QString SoundThread::notAnsweringText() { return QStringLiteral("Sound output not answering — sound disabled"); }

bool SoundThread::hasStream() const { return OutputWorker::get().frames() > 0; }

QString SoundThread::failure() const { return OutputWorker::get().failure(); }

int SoundThread::streamFrames() const { return OutputWorker::get().frames(); }

bool SoundThread::streamLost() const { return OutputWorker::get().streamLost(); }

bool SoundThread::outputSettled() const { return OutputWorker::get().caughtUp(); }

void SoundThread::reopenStream() { OutputWorker::get().askOpen(); }

void SoundThread::requestStop() {
    std::lock_guard lock(soundThreadMutex);
    stopRequested.store(1);
    soundThreadWait.notify_all();
}

void SoundThread::run() {
    OutputWorker& worker = OutputWorker::get();
    if (worker.streamLost()) worker.askOpen();
    worker.setPlaying(true);
    watchOutput();
    worker.setPlaying(false);
    finishedRuns.fetch_add(1, std::memory_order_release);
}

// The live stream's callbacks, and the call the worker is in. A stream whose callbacks stop
// is told as lost before the call it may be held in is given up on.
void SoundThread::watchOutput() {
    OutputWorker& worker = OutputWorker::get();
    using std::chrono::duration_cast, std::chrono::nanoseconds;
    constexpr int64_t startNs = duration_cast<nanoseconds>(startLimit).count();
    constexpr int64_t stallNs = duration_cast<nanoseconds>(stallLimit).count();
    uintptr_t watched = 0;
    uint32_t seen = 0;
    int64_t lastCallbackNs = 0;
    for (;;) {
        {
            std::unique_lock lock(soundThreadMutex);
            if (soundThreadWait.wait_for(lock, watchPeriod, [this] { return stopRequested.load() != 0; })) return;
        }
        const uintptr_t tag = liveStreamTag.load();
        const uint32_t count = audioCallbacks.load(std::memory_order_relaxed);
        const int64_t now = steadyNs();
        if (tag != watched) {
            watched = tag;
            seen = 0; // counted from the start
            lastCallbackNs = liveSinceNs.load();
        }
        if (count != seen) {
            seen = count;
            lastCallbackNs = now;
        } else if (tag != 0 && now - lastCallbackNs > (seen == 0 ? startNs : stallNs)) {
            worker.abandon(tag);
        }
        if (tag != 0 && finishedStreamTag.load() == tag) worker.abandon(tag);
        worker.giveUpIfOverdue();
    }
}
