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

// Drive sounds. The recordings are loaded by the first SoundThread constructor; they are freed
// with it only when no callback can still read them.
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
extern QString audioInfoText;               // empty while no stream is open; under audioInfoMutex
extern std::mutex audioInfoMutex;
// A copy of audioInfoText that shares nothing with it: Qt counts a string's sharing in code
// ThreadSanitizer does not see, so no string crosses between the threads shared.
QString audioInfo();

// The PortAudio host API (a PaHostApiTypeId) whose default output device is taken when that host
// is there; -1, as the program has it: PortAudio's default device. The tests set it to reach a
// JACK server of their own whatever ALSA's default device is.
extern std::atomic<int> audioHostPreference;

// Reads an 8-bit unsigned mono recording: the bytes after the "data" marker, as 16-bit
// samples. Samples are null and the count 0 when the file is missing or malformed.
void loadWavSamples(const QString& path, int16_t*& samples, int& count);

// Mixes one effect sample into a channel value, never leaving -32768 to 32767.
int16_t mixEffect(int16_t channel, int16_t effect);

// The body of the stream callback: n interleaved stereo frames into out.
void fillAudioBuffer(int16_t* out, unsigned long frames, bool underflow);

// Every PortAudio call (initialise, open, start, stop, close, terminate) is made by one output
// worker of the process, never by the caller: nothing here waits for PortAudio. A call that
// does not return within a few seconds leaves the program without sound, and nothing waits for
// it again. A stream whose callbacks stop coming is abandoned, never touched again: PortAudio's
// stop, close and terminate then wait for a callback no server runs, or abort the process.
class SoundThread : public QThread {
    Q_OBJECT
public:
    // Loads the drive sounds and asks the worker for a stream at audioLatencyFrames.
    explicit SoundThread(QObject* parent = nullptr);
    // Asks the worker to close down PortAudio and waits a few seconds at most.
    ~SoundThread() override;

    static QString lostText();         // a running stream's server went away
    static QString notAnsweringText(); // a PortAudio call did not return in time

    bool hasStream() const;
    // Without sound: why, as the "[SND] " line said it (without the prefix), kept until a stream
    // opens; empty while there is a stream or one is still being asked for.
    QString failure() const;
    // Frames per buffer of the open stream (audioLatencyFrames when it was opened), 0 without.
    int streamFrames() const;
    // The output was lost or stopped answering; cleared when a stream opens again.
    bool streamLost() const;
    // The worker has done what was asked of it, or it is held in a call given up on.
    bool outputSettled() const;
    // Asks for the stream to be closed and opened again at the current audioLatencyFrames; it
    // starts when the thread runs. Returns at once.
    void reopenStream();
    // Sets stopRequested and wakes run.
    void requestStop();

    std::atomic<uint8_t> stopRequested{0};
    // Runs that have ended, stored last by each run: a waiter that loads it after wait() sees
    // the thread's work also under ThreadSanitizer, which cannot see the hand-over inside Qt.
    std::atomic<int> finishedRuns{0};

signals:
    // Queued to the thread that made the object, as the sound output comes or goes (failure()
    // tells which).
    void outputChanged();

protected:
    // Has the stream played and watches it until stopRequested; each run after a loss asks for
    // a stream again. Never waits for PortAudio.
    void run() override;

private:
    void watchOutput(); // until stopRequested
};

extern std::atomic<SoundThread*> soundThreadInstance;
extern std::condition_variable soundThreadWait; // with soundThreadMutex
extern std::mutex soundThreadMutex;
