// belvora-headless: boots a model from a firmware folder, runs a number of frames and writes
// the frame buffer as a PNG, so a person can look at the screen without the application.
#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/cpu/z80.h"
#include "core/disc/fdc.h"
#include "core/files/read_file.h"
#include "core/files/same_file.h"
#include "core/files/standard_descriptors.h"
#include "core/files/write_file.h"
#include "core/io/keyboard.h"
#include "core/io/tape.h"
#include "core/machine/machine.h"
#include "core/memory/memory.h"
#include "core/run/emulator_thread.h"
#include "core/run/quit_signals.h"
#include "core/run/run_control.h"
#include "core/video/crtc.h"
#include "core/video/gate_array.h"
#include "core/video/monitor.h"
#include "frontend/basic_export.h"
#include "frontend/snapshot/snapshot.h"
#include "tools/common/output_refusal.h"
#include "tools/common/standard_output.h"

namespace {
const char usage[] = "usage: belvora-headless --firmware DIR [--model 464|664|6128] [--frames N] [--png FILE]\n"
                     "                        [--crtc 0-4] [--ram512k] [--rom N FILE]... [--type TEXT] [--realtime]\n"
                     "                        [--tape FILE] [--disc-a FILE] [--disc-b FILE]\n"
                     "                        [--snapshot FILE] [--save-snapshot FILE] [--export-basic FILE]\n"
                     "  --firmware DIR  the folder with the model's firmware images (BIOS_6128.bin ...)\n"
                     "  --model M    464, 664 or 6128 (default 6128)\n"
                     "  --frames N   0 to 1000000 (default 150); 0 runs nothing (a snapshot is then saved as loaded)\n"
                     "  --png FILE   the last frame as a PNG (default: none)\n"
                     "  --crtc T     CRT controller type 0-4 (default 0)\n"
                     "  --ram512k    the 512 KB RAM expansion (default: off)\n"
                     "  --rom N FILE an expansion ROM in upper ROM slot N, 0-15 (default: none)\n"
                     "  --type TEXT  typed into the machine from frame 100, when it is at its prompt (\\n is RETURN);\n"
                     "               give enough frames for it: about 6 per character; a character no key types\n"
                     "               is refused\n"
                     "  --realtime   run on the emulator thread at real speed instead of as fast as it goes\n"
                     "  --tape FILE  a CDT or WAV in the tape deck, played while the machine runs the motor\n"
                     "  --disc-a FILE, --disc-b FILE  DSK images in drive A and B, written back at exit when changed;\n"
                     "               a DSK image itself, not an archive holding one\n"
                     "  --snapshot FILE       a .sna loaded before running; it chooses the model\n"
                     "  --save-snapshot FILE  a .sna saved after the frames, at the next instruction boundary\n"
                     "               (inside a run of DD / FD prefixes, between two of them)\n"
                     "  --export-basic FILE   after the frames, the BASIC program in memory as a text listing\n"
                     "  --help       this text\n"
                     "An output that is the same file as an input, as another output or as a file the run\n"
                     "wrote (a disc written back beside its changed image) is refused, and so is, before the\n"
                     "run, one the writer would refuse: its folder missing or taking no new file, no regular\n"
                     "file, read-only, a link loop. Names are used byte for byte as given; a --firmware or\n"
                     "--rom name that is not UTF-8 is refused.\n"
                     "SIGTERM, SIGHUP and SIGINT end the run: the discs are written back, no other output.\n";

// Every model shows its BASIC prompt within this many frames of the reset; text typed
// earlier would be lost while the firmware sets up its keyboard.
constexpr int typeAtFrame = 100;

struct Options {
    std::string firmware;
    int model = 2;
    int frames = 150;
    std::string png;
    int crtc = 0;
    bool ram512k = false;
    std::vector<std::pair<int, std::string>> roms;
    std::string type;
    bool realtime = false;
    std::string tape;
    std::string discs[2]; // drive A, drive B
    std::string snapshot, saveSnapshot;
    std::string exportBasic;
};

// The text of --type: the two characters \n are a line end, \\ a backslash.
QString typedText(const std::string& option) {
    std::string text;
    for (size_t i = 0; i < option.size(); ++i) {
        if (option[i] == '\\' && i + 1 < option.size() && (option[i + 1] == 'n' || option[i + 1] == '\\'))
            text += option[++i] == 'n' ? '\n' : '\\';
        else
            text += option[i];
    }
    return QString::fromStdString(text);
}

// Text that would not be typed as given is refused before the run: text that is not UTF-8,
// and characters no key types (auto-type's own mapping, which would drop them). False after
// saying which.
bool typable(const std::string& option) {
    if (QString::fromStdString(option).toStdString() != option)
        return std::fprintf(stderr, "--type: the text is not UTF-8\n"), false;
    const std::vector<char32_t> untypable = autoTypeUntypable(typedText(option));
    if (untypable.empty()) return true;
    std::fprintf(stderr, "--type: no key types %s\n", characterNames(untypable).toStdString().c_str());
    return false;
}

// Names are taken byte for byte as given, whatever their encoding: nothing here goes through
// QString, which keeps only UTF-8 exactly.
std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Absolute, so that the ROM loader does not take a relative path from the data folder: the
// current folder before a relative name, nothing else changed. As given when the current
// folder cannot be found.
std::string absolute(const std::string& path) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    return error ? path : full.string();
}

// Reads and checks a snapshot before anything is set up; false after saying why.
bool readSnapshot(const std::string& path, std::vector<uint8_t>& bytes) {
    const std::string name = fileName(path);
    const SnapshotRead read = readSnapshotFile(path, bytes);
    if (read == SnapshotRead::CannotOpen) return std::fprintf(stderr, "Could not open %s.\n", name.c_str()), false;
    if (read == SnapshotRead::TooLarge || !isSnapshot(bytes))
        return std::fprintf(stderr, "%s is not a valid .SNA snapshot.\n", name.c_str()), false;
    if (!snapshotMemoryRestorable(bytes)) return std::fprintf(stderr, "Failed to load %s.\n", name.c_str()), false;
    return true;
}

// An option and the file it names ("--rom 3", "rom.bin").
struct NamedFile {
    std::string option, path;
};

const char* driveOption(int drive) { return drive ? "--disc-b" : "--disc-a"; }

std::vector<NamedFile> inputFiles(const Options& o) {
    std::vector<NamedFile> files;
    const auto add = [&](const std::string& option, const std::string& path) {
        if (!path.empty()) files.push_back({option, path});
    };
    for (int d = 0; d < 2; ++d) add(driveOption(d), o.discs[d]);
    add("--tape", o.tape);
    add("--snapshot", o.snapshot);
    for (const auto& [slot, file] : o.roms) add("--rom " + std::to_string(slot), file);
    for (const std::string& name : firmwareFileNames(o.model)) add("--firmware", o.firmware + "/" + name);
    return files;
}

std::vector<NamedFile> outputFiles(const Options& o) {
    std::vector<NamedFile> files;
    for (const NamedFile& f : {NamedFile{"--save-snapshot", o.saveSnapshot}, NamedFile{"--export-basic", o.exportBasic},
                               NamedFile{"--png", o.png}})
        if (!f.path.empty()) files.push_back(f);
    return files;
}

bool refuse(const NamedFile& out, const NamedFile& other) {
    std::fprintf(stderr, "%s %s is the same file as %s %s; nothing written\n", out.option.c_str(), out.path.c_str(),
                 other.option.c_str(), other.path.c_str());
    return false;
}

// False after saying which when the output is one of files; one that does not exist yet is
// none of them. After a quit signal no output is started, and nothing more is looked at.
bool apartFromAll(const NamedFile& out, const std::vector<NamedFile>& files) {
    if (fileStamp(out.path).size < 0) return true;
    for (const NamedFile& f : files)
        if (!quitSignalReceived() && sameFile(out.path, f.path)) return refuse(out, f);
    return true;
}

// The files the run wrote, by device and inode, as the run names them: an output by its
// option, a disc's copy or image by its drive.
using Described = std::map<std::pair<uint64_t, uint64_t>, std::string>;

// What the run read, and every file the writer has put in place so far, each named as the
// run knows it.
std::vector<NamedFile> runFiles(const Options& o, const Described& described) {
    std::vector<NamedFile> files = inputFiles(o);
    for (const WrittenFile& w : filesWritten()) {
        const auto known = described.find({w.stamp.device, w.stamp.inode});
        files.push_back({known != described.end() ? known->second : "a file this run wrote:", w.path});
    }
    return files;
}

// An output written over an input, or over another output, would destroy what the run read or
// wrote: refused before anything runs. False after saying which.
bool outputsApart(const Options& o) {
    const std::vector<NamedFile> inputs = inputFiles(o), outputs = outputFiles(o);
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (!apartFromAll(outputs[i], inputs)) return false;
        for (size_t j = i + 1; j < outputs.size(); ++j)
            if (!quitSignalReceived() && sameFile(outputs[i].path, outputs[j].path))
                return refuse(outputs[i], outputs[j]);
    }
    return true;
}

// What the writer would refuse for an output at the end (a folder that is missing or takes no
// new file, a target that is no regular file or may not be written, a link loop, another
// user's link in a shared folder) is refused before anything runs, with its reason. False
// after saying which.
bool outputsWritable(const Options& o) {
    for (const NamedFile& out : outputFiles(o)) {
        const FileWriteCheck check = checkWholeFileWrite(out.path);
        if (check.ok()) continue;
        std::fprintf(stderr, "%s %s cannot be written: %s; nothing written\n", out.option.c_str(), out.path.c_str(),
                     refusalReason(check).c_str());
        return false;
    }
    return true;
}

// The ROM loader takes its names through QString, so it opens a name exactly only when it is
// UTF-8 (and absolute, so that it does not look in the data folder): any other is refused
// before anything is read. False after saying which.
bool romNamesUsable(const Options& o) {
    std::vector<NamedFile> roms = {{"--firmware", o.firmware}};
    for (const auto& [slot, file] : o.roms) roms.push_back({"--rom " + std::to_string(slot), file});
    for (const NamedFile& rom : roms) {
        const std::string full = absolute(rom.path);
        if (full.empty() || full[0] != '/') {
            std::error_code error;
            static_cast<void>(std::filesystem::current_path(error));
            std::fprintf(stderr, "%s %s: the current folder cannot be found (%s)\n", rom.option.c_str(),
                         rom.path.c_str(), error.message().c_str());
            return false;
        }
        if (QString::fromStdString(full).toStdString() != full) {
            std::fprintf(stderr, "%s %s: %s is not a UTF-8 name, which the ROM loader cannot open exactly; nothing read\n",
                         rom.option.c_str(), rom.path.c_str(), full.c_str());
            return false;
        }
    }
    return true;
}

// The model's firmware from its folder; false after saying why. The loader stops at the first
// image it cannot use, so every one missing is named here at once, as the window names them,
// and the loader's own reason is given for one that is there.
bool loadFirmware(const Options& o) {
    static const char* const models[] = {"CPC464", "CPC664", "CPC6128"};
    const std::string folder = absolute(o.firmware);
    if (loadModelRoms(folder)) return true;
    std::string missing, firstMissing;
    for (const std::string& name : firmwareFileNames(o.model)) {
        struct stat info;
        if (::stat((folder + "/" + name).c_str(), &info) == 0 || errno != ENOENT) continue;
        if (missing.empty()) firstMissing = folder + "/" + name;
        missing += (missing.empty() ? "" : ", ") + name;
    }
    // Left out when it is about the first image missing, named with the others below.
    if (missing.empty() || memoryError.find(firstMissing) == std::string::npos)
        std::fprintf(stderr, "%s\n", memoryError.c_str());
    if (!missing.empty())
        std::fprintf(stderr, "Firmware images for the %s are missing from %s: %s.\n", models[o.model], folder.c_str(),
                     missing.c_str());
    return false;
}

// The discs written back as destroying the drives does (drive B first), each once: a disc
// that could not be saved anywhere is reported naming its drive and then dropped, so that
// nothing at exit tries it again. described names each file written for the output checks.
bool writeBackDiscs(const Options& o, Described& described) {
    bool saved = true;
    for (int d = 1; d >= 0; --d) {
        DiscDrive& drive = fdc.drives[d];
        if (!drive.dirty) continue;
        std::string error;
        if (!drive.flushImage(&error)) {
            std::fprintf(stderr, "Drive %c (%s %s): %s\n", 'A' + d, driveOption(d), o.discs[d].c_str(), error.c_str());
            drive.dirty = 0;
            saved = false;
            continue;
        }
        if (!drive.writeNote.empty()) std::fprintf(stderr, "%s\n", drive.writeNote.c_str());
        described[{drive.stamp.device, drive.stamp.inode}] =
            std::string("the disc from ") + driveOption(d) + " " + o.discs[d] + " written back to";
    }
    return destroyDiscDrives() && saved;
}

// An output, when its turn comes, checked against everything the run read and wrote so far,
// then written through the file writer. 0, or the exit status: 2 refused, 1 not written (after
// saying why, with what in cannot), 128 + the signal when a quit signal ended its check.
int writeOutput(const NamedFile& out, const QByteArray& bytes, const Options& o, Described& described,
                const std::string& cannot) {
    if (!apartFromAll(out, runFiles(o, described))) return 2;
    if (quitSignalReceived()) return 128 + quitSignalNumber(); // it ended the check: not started
    const FileWriteResult written = writeWholeFile(out.path, bytes.constData(), size_t(bytes.size()));
    if (!written.ok()) {
        std::fprintf(stderr, "%s%s\n", cannot.c_str(), written.message.c_str());
        return 1;
    }
    if (!written.note.empty()) std::fprintf(stderr, "%s\n", written.note.c_str());
    described[{written.stamp.device, written.stamp.inode}] = out.option;
    return 0;
}

// The frame as PNG bytes; empty after saying why when it cannot be encoded.
QByteArray pngBytes(const std::string& path) {
    const QImage image(frameBuffer, 1024, frameBufferLines, frameBufferLineBytes, QImage::Format_RGB888);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        std::fprintf(stderr, "cannot encode the frame as a PNG for %s\n", path.c_str());
        return {};
    }
    return bytes;
}

// Runs the frames on the emulator thread, paced to the wall clock as the application runs.
// The thread itself queues the text at the frame end where the fast run does and ends at the
// end of the last frame, so the machine is left where the fast run leaves it, however late
// this thread comes to look. Returns the frames run: fewer after a quit signal.
int runRealtime(const Options& o, int argc, char** argv, EmulatorThread& thread) {
    if (o.frames == 0) return 0;
    QCoreApplication app(argc, argv);
    const QString text = typedText(o.type);
    std::atomic<int> framesRun{0};
    thread.atFrameEnd = [&](int64_t finished) {
        framesRun.store(int(finished));
        if (finished >= o.frames) return false;
        if (finished == typeAtFrame && !o.type.empty()) autoTypeText(text);
        return true;
    };
    QObject::connect(&thread, &QThread::finished, &app, &QCoreApplication::quit);
    watchQuitSignals(&app, [&] { app.quit(); });
    runMode = int32_t(RunMode::Run);
    skipResetOnStart = 1; // reset already, with the ROMs in place
    thread.start();
    app.exec();
    emulatorStopRequested = 1;
    thread.wait();
    thread.finishedRuns.load(std::memory_order_acquire); // the machine as the run left it, also for TSan
    thread.atFrameEnd = nullptr; // it refers to this function's locals
    return framesRun.load();
}

// A quit signal ends the loop (a frame takes under 30 ms of emulated time: the monitor's
// vertical deflection runs free). Returns the frames run.
int runAsFastAsItGoes(const Options& o) {
    const QString text = typedText(o.type);
    int frames = 0;
    for (; frames < o.frames && !quitSignalReceived(); ++frames) {
        if (frames == typeAtFrame && !o.type.empty()) autoTypeText(text);
        monitor.frameDone = 0;
        while (!monitor.frameDone) runTicksUntilFrameEnd(UINT32_MAX);
        std::lock_guard lock(autoTypeMutex);
        autoTypeStep();
    }
    return frames;
}

// The snapshot after the frames, at the next instruction boundary: a frame ends anywhere
// inside an instruction, while a reset or a load leaves the machine between two. Inside a run
// of DD / FD prefixes the point between two of them serves. Empty after a quit signal.
std::vector<uint8_t> snapshotAfterFrames(int frames) {
    if (frames > 0) do
            runOneTick();
        while (!((clockPhase & 3) == 0 && z80AtSaveBoundary()) && !quitSignalReceived());
    if (quitSignalReceived()) return {};
    return buildSnapshot();
}

bool parseInt(const char* text, int low, int high, int& out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < low || v > high) return false;
    out = int(v);
    return true;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](int n) { return i + n < argc; };
        if (a == "--help" || a == "-h") {
            ResultOutput out("belvora-headless", "the usage");
            out.put(usage);
            std::exit(out.finish(0));
        } else if (a == "--firmware" && value(1)) {
            o.firmware = argv[++i];
        } else if (a == "--model" && value(1)) {
            std::string m = argv[++i];
            if (m == "464")
                o.model = 0;
            else if (m == "664")
                o.model = 1;
            else if (m == "6128")
                o.model = 2;
            else
                return std::fprintf(stderr, "unknown model %s (464, 664 or 6128)\n", m.c_str()), false;
        } else if (a == "--frames" && value(1)) {
            if (!parseInt(argv[++i], 0, 1000000, o.frames))
                return std::fprintf(stderr, "--frames takes a number from 0 to 1000000\n"), false;
        } else if (a == "--png" && value(1)) {
            o.png = argv[++i];
        } else if (a == "--crtc" && value(1)) {
            if (!parseInt(argv[++i], 0, 4, o.crtc)) return std::fprintf(stderr, "--crtc takes 0 to 4\n"), false;
        } else if (a == "--ram512k") {
            o.ram512k = true;
        } else if (a == "--rom" && value(2)) {
            int slot;
            if (!parseInt(argv[++i], 0, 15, slot))
                return std::fprintf(stderr, "--rom takes a slot from 0 to 15\n"), false;
            o.roms.emplace_back(slot, argv[++i]);
        } else if (a == "--type" && value(1)) {
            o.type = argv[++i];
        } else if (a == "--tape" && value(1)) {
            o.tape = argv[++i];
        } else if (a == "--realtime") {
            o.realtime = true;
        } else if (a == "--snapshot" && value(1)) {
            o.snapshot = argv[++i];
        } else if (a == "--save-snapshot" && value(1)) {
            o.saveSnapshot = argv[++i];
        } else if (a == "--export-basic" && value(1)) {
            o.exportBasic = argv[++i];
        } else if ((a == "--disc-a" || a == "--disc-b") && value(1)) {
            o.discs[a == "--disc-b"] = argv[++i];
        } else {
            return std::fprintf(stderr, "unknown or incomplete option %s\n%s", a.c_str(), usage), false;
        }
    }
    if (o.firmware.empty()) return std::fprintf(stderr, "--firmware DIR is needed\n%s", usage), false;
    return true;
}
} // namespace

int main(int argc, char** argv) {
    // Before anything is opened: a closed standard descriptor would be taken by the first file
    // or pipe, and a note on standard error would land in it.
    if (!openClosedStandardDescriptors()) return 1;
    Options o;
    if (!parse(argc, argv, o) || !typable(o.type)) return 2;
    // A closed pipe on standard output or error then fails the write quietly instead of
    // ending the run before the discs are written back.
    std::signal(SIGPIPE, SIG_IGN);
    installQuitSignalHandlers(); // SIGTERM, SIGHUP, SIGINT end the run as if it were done
    // A file-size limit then shows as a failed write instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    if (!romNamesUsable(o)) return 2;
    std::vector<uint8_t> snapshot;
    if (!o.snapshot.empty()) {
        if (!readSnapshot(o.snapshot, snapshot)) return 1;
        o.model = snapshotModel(snapshot);
    }
    if (!outputsApart(o) || !outputsWritable(o)) return 2;
    machineModel = o.model;
    ram512kExpansion = o.ram512k;
    if (!loadFirmware(o)) return 1;
    for (const auto& [slot, file] : o.roms) {
        if (!loadRomImage(absolute(file), slot)) {
            std::fprintf(stderr, "%s\n", memoryError.c_str());
            return 1;
        }
        if (!memoryWarning.empty()) std::fprintf(stderr, "%s\n", memoryWarning.c_str());
    }
    selectCrtcType(o.crtc);
    setMonitorType(1);
    resetMachine();
    if (!snapshot.empty() && !restoreSnapshot(snapshot)) {
        std::fprintf(stderr, "Failed to load %s.\n", fileName(o.snapshot).c_str());
        return 1;
    }
    if (!o.tape.empty()) {
        FileContents file = readWholeFile(o.tape, maxTapeFileMb);
        std::string error = file.message;
        if (file.ok()) tapeInsertFile(file.bytes.data(), file.bytes.size(), error);
        if (!error.empty()) {
            std::fprintf(stderr, "--tape %s: %s\n", o.tape.c_str(), error.c_str());
            return 1;
        }
    }
    for (int d = 0; d < 2; ++d) {
        std::string error;
        if (!o.discs[d].empty() && !fdc.drives[d].loadImage(absolute(o.discs[d]), &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        if (!fdc.drives[d].loadNote.empty()) std::fprintf(stderr, "%s\n", fdc.drives[d].loadNote.c_str());
        if (fdc.drives[d].readOnly)
            std::fprintf(stderr, "%s may not be written: it is in the drive write-protected.\n", o.discs[d].c_str());
    }
    // Its end releases the machine's memory, so it stays until the outputs are written.
    std::unique_ptr<EmulatorThread> thread;
    if (o.realtime) thread = std::make_unique<EmulatorThread>();
    const int framesRun = o.realtime ? runRealtime(o, argc, argv, *thread) : runAsFastAsItGoes(o);
    // Counted, not taken from --frames: a run that ended early for any reason writes no output.
    const bool ranThrough = framesRun == o.frames;
    if (ranThrough && !o.saveSnapshot.empty()) snapshot = snapshotAfterFrames(o.frames);
    // Each output is checked again as its turn comes against what the run read and wrote so
    // far, the copy of a disc written beside its image among them; after a quit signal none
    // is started. The discs are written back in any case: they are the user's data.
    Described described;
    int outcome = 0; // the exit status of the first output that failed
    if (const NamedFile out{"--save-snapshot", o.saveSnapshot}; !out.path.empty() && ranThrough && !quitSignalReceived()) {
        const QByteArray bytes(reinterpret_cast<const char*>(snapshot.data()), qsizetype(snapshot.size()));
        outcome = writeOutput(out, bytes, o, described, "Could not write " + fileName(out.path) + ".\n");
        if (outcome == 0)
            if (const std::string note = snapshotOmissionNote(); !note.empty()) std::fprintf(stderr, "%s\n", note.c_str());
    }
    bool exported = true;
    if (const NamedFile out{"--export-basic", o.exportBasic};
        !out.path.empty() && ranThrough && !quitSignalReceived() && !outcome) {
        const QString listing = basicListing(copyWritableMemory());
        if (listing.isEmpty()) {
            std::fprintf(stderr, "No BASIC program in memory.\n");
            exported = false;
        } else if (const int failed = writeOutput(out, listing.toUtf8(), o, described,
                                                  "Could not write " + absolute(out.path) + "\n")) {
            if (failed == 2) outcome = 2;
            exported = false;
        }
    }
    const bool discsWritten = writeBackDiscs(o, described);
    if (const int signal = quitSignalNumber()) {
        std::fprintf(stderr, "Stopped by signal %d; the discs were written back%s.\n", signal,
                     discsWritten ? "" : " where they could be");
        return 128 + signal;
    }
    if (!ranThrough) {
        std::fprintf(stderr, "The run ended after %d of its %d frames; the discs were written back%s, nothing else.\n",
                     framesRun, o.frames, discsWritten ? "" : " where they could be");
        return 1;
    }
    if (outcome) return outcome;
    bool typed;
    {
        std::lock_guard lock(autoTypeMutex);
        typed = autoTypeQueue.empty();
    }
    if (const NamedFile out{"--png", o.png}; !out.path.empty()) {
        const QByteArray bytes = pngBytes(out.path);
        if (bytes.isEmpty()) return 1;
        if (const int failed = writeOutput(out, bytes, o, described, "")) return failed;
    }
    if (!o.type.empty() && (framesRun <= typeAtFrame || !typed)) {
        std::fprintf(stderr, "--type: the text was not typed to its end in %d frames (typing starts at frame %d)\n",
                     framesRun, typeAtFrame);
        return 1;
    }
    return discsWritten && exported ? 0 : 1;
}
