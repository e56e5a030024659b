#pragma once
// Sound output: a PortAudio stream (2 channels, 16-bit, 62500 Hz) whose callback drains the
// sample ring and mixes in the drive sounds, a head-step click and a looping motor hum.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <QString>
#include <QThread>

// Option globals written by the main window, read at every callback.
extern std::atomic<bool> audioEnabled; // off: silence, the ring is drained all the same
extern std::atomic<bool> driveSoundsEnabled;

// Drive sounds. The recordings are loaded by the SoundThread constructor.
extern int16_t* stepSound;
extern int stepSoundLength;
extern int stepSoundPos;                   // next click sample; the callback alone writes it
extern std::atomic<bool> stepSoundRestart; // set by the run loop, consumed by the callback
extern int16_t* spinSound;                 // scaled to 51/256 at load
extern int spinSoundLength;
extern int spinSoundPos;                     // 0 whenever the hum is not playing
extern std::atomic<uint8_t> driveMotorSound; // disc motor state, copied at each frame end

// The last pair taken from the ring, repeated while the ring is empty (callback only).
extern int16_t lastSampleLeft, lastSampleRight;

// Shown by the About box.
extern std::atomic<int> audioStarvedCount;  // callbacks that found fewer pairs than frames
extern std::atomic<int> audioUnderrunCount; // callbacks with an output underflow
extern QString audioInfoText;               // empty until a stream is open

// Reads an 8-bit unsigned mono recording: the bytes after the "data" marker, as 16-bit
// samples. Samples are null and the count 0 when the file is missing or malformed.
void loadWavSamples(const QString& path, int16_t*& samples, int& count);

// Mixes one effect sample into a channel value, never leaving -32768 to 32767.
int16_t mixEffect(int16_t channel, int16_t effect);

// The body of the stream callback: n interleaved stereo frames into out.
void fillAudioBuffer(int16_t* out, unsigned long frames, bool underflow);

// A stream whose server went away is abandoned, never touched again: PortAudio's stop, close
// and terminate then wait for a callback no server runs, or abort the process.
class SoundThread : public QThread {
    Q_OBJECT
public:
    // Loads the drive sounds and opens the stream; failures are "[SND] " lines on standard
    // error and leave the object without a stream.
    explicit SoundThread(QObject* parent = nullptr);
    ~SoundThread() override;

    // failure() once a running stream was lost, until a stream opens again.
    static QString lostText();

    bool hasStream() const { return stream != nullptr && !streamLost(); }
    // Without a stream: why, as the "[SND] " line says it (without the prefix); else empty.
    QString failure() const { return streamLost() ? lostText() : failureText; }
    // Frames per buffer of the open stream (audioLatencyFrames when it was opened), 0 without.
    int streamFrames() const { return hasStream() ? bufferFrames : 0; }
    // Closes the stream and opens it again at the current audioLatencyFrames; only while the
    // thread is not running. False, without a stream, when that fails.
    bool reopenStream();
    // Set when the stream is abandoned (its callback stopped while it ran, or PortAudio did not
    // return in time), cleared when reopenStream opens one.
    bool streamLost() const { return lost.load(std::memory_order_acquire); }
    // Sets stopRequested and wakes run.
    void requestStop();

    std::atomic<uint8_t> stopRequested{0};
    // Runs that have ended, stored last by each run: a waiter that loads it after wait() sees
    // the thread's work also under ThreadSanitizer, which cannot see the hand-over inside Qt.
    std::atomic<int> finishedRuns{0};

signals:
    // From the sound thread, as it abandons the stream.
    void OnOutputLost();

protected:
    void run() override;

private:
    bool openStream();
    void fail(const QString& text); // the "[SND] " line on standard error; kept as failure()
    bool watchStream();             // until stopRequested; false when the callback stopped coming
    void abandonStream();

    void* stream = nullptr; // PaStream; the GUI thread alone changes it, while run is not running
    int bufferFrames = 0;
    bool paInitialised = false;
    std::atomic<bool> lost{false};
    std::atomic<bool> abandonedAny{false}; // PortAudio is then never closed down
    QString failureText;
};

extern std::atomic<SoundThread*> soundThreadInstance;
extern std::condition_variable soundThreadWait; // with soundThreadMutex
extern std::mutex soundThreadMutex;
