/*
 * Carries the output of an assembly into its targets: the machine's RAM and ROM images, raw disc
 * sectors, AMSDOS files on drive A and files on the host. Sector and memory blocks take effect as
 * the block list is walked, while blocks for a named file are gathered first and written once the
 * list is done. Saves come last, so they read memory that already holds the new code. Code that
 * touches the machine's memory or drives runs under MachineLock, and host files are written with
 * the lock released. The address translation used for poking also works on a MemorySnapshot, a
 * private copy that can be read without the lock.
 */
#include "workbench/deploy.h"

#include "core/bus.h"
#include "core/disc/fdc.h"
#include "core/files/write_file_qt.h"
#include "core/memory/memory.h"
#include "core/run/machine_lock.h"
#include "core/run/run_control.h"
#include "workbench/amsdos.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cstring>

// Row is the RAM configuration, column the 16K page of the address, value the index into ramBanks.
// With configuration 2, address &C123 lies in page 3 and so in bank 7 at offset &0123; with
// configuration 4, address &4000 lies in bank 4.
const int ramConfigPageTable[8][4] = {
    {0, 1, 2, 3}, {0, 1, 2, 7}, {4, 5, 6, 7}, {0, 3, 2, 7}, {0, 4, 2, 3}, {0, 5, 2, 3}, {0, 6, 2, 3}, {0, 7, 2, 3},
};

namespace {

constexpr int pageSize = 16384;

// The result points into the live images and copies nothing, so callers hold MachineLock for as
// long as they use it. Outside cartridge mode the cartridge pointer is null, which makes
// targetByte report cartridge banks as unavailable.
MemoryImages liveImages() {
    MemoryImages images;
    images.lowerRom = lowerRom;
    std::copy(std::begin(upperRomSlots), std::end(upperRomSlots), images.upperRomSlots);
    std::copy(ramBanks, ramBanks + 8, images.ramBanks);
    images.cartridgeRom = cartridgeMode ? cartridgeRom : nullptr;
    return images;
}

QString hex4(int value) { return QStringLiteral("%1").arg(value & 0xFFFF, 4, 16, QLatin1Char('0')).toUpper(); }
// Unlike hex4 this does not cut to 16 bits, so the end of a file that fills memory to the top
// shows as 10000 and not as 0000.
QString hex(int value) { return QString::number(value, 16).toUpper(); }
QString driveLetter(int drive) { return QString(QChar('A' + drive)); }

// One disc file while its blocks are being gathered. The length of bytes equals end - load, gaps
// included, whereas emitted leaves the gap filling out; end is not wrapped and can reach &10000 or
// more.
struct PendingDiscFile {
    QByteArray bytes;
    int load = 0;
    int exec = 0;
    int end = 0;     // output address after the last byte so far
    int emitted = 0; // bytes of the blocks that joined it
    QString failure; // set when a block cannot join the file
};

// Relative names go to the edited file's folder, or for an untitled text to the data
// folder's "BIN"; that folder is created when missing.
QString hostPath(const QString& name, const DeployContext& context) {
    // An absolute name is used as it stands and no folder is made for it. For a relative name only
    // the base folder is created, not subfolders that the name itself contains.
    if (QFileInfo(name).isAbsolute()) return name;
    const QString folder =
        context.baseFolder.isEmpty() ? context.dataFolder + QStringLiteral("/BIN") : context.baseFolder;
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name;
}

// Short covers each failure after the file was opened, even one where no byte counts as written.
enum class HostWrite { Written, OpenFailed, Short };

// Through the file writer: the old file stays whole unless the new one was written
// completely, and a FIFO, a device or a file that may not be written is refused unopened.
HostWrite writeHostFile(const QString& path, const QByteArray& bytes, qint64& written, QString& error) {
    const FileWriteResult result = writeWholeFile(path, bytes);
    written = 0;
    if (result.ok()) return HostWrite::Written;
    error = QString::fromStdString(result.reason);
    // A negative count is how the writer tells that it never got as far as writing.
    if (result.bytesWritten < 0) return HostWrite::OpenFailed;
    // All of it written and still failed (the rename): nothing reached the file.
    if (result.bytesWritten < bytes.size()) written = result.bytesWritten;
    return HostWrite::Short;
}

// Does the work of a single deployOutput call. It keeps references to the caller's context and
// report lines, so it must not outlive them, and it gathers file blocks in hashes with a separate
// list for their order.
class Deployer {
public:
    Deployer(const DeployContext& context, QStringList& lines) : context(context), lines(lines) {}

    // The order matters: the protected paths are collected before anything is written, blocks go
    // before the files built from them, and saves follow both. A failure in one target is reported
    // and the rest still run.
    DeployTotals run(const QList<OutputBlock>& blocks, const QList<SaveRequest>& saves) {
        for (const DeployInput& input : context.inputs) {
            keptPaths << input.path;
            keptWhat << (input.role == DeployInput::Source   ? QStringLiteral("the source being assembled")
                         : input.role == DeployInput::Editor ? QStringLiteral("open in the editor")
                                                             : QStringLiteral("a file this assembly read"));
        }
        {
            MachineLock lock;
            // The window's refusal covers the drives, with the warning its dialogs show.
            for (int d = 0; d < 2 && !context.refusal; ++d)
                if (fdc.drives[d].inserted && !fdc.drives[d].path.empty()) {
                    keptPaths << QFile::decodeName(fdc.drives[d].path.c_str());
                    keptWhat << QStringLiteral("the disc image in drive %1").arg(driveLetter(d));
                }
            for (const OutputBlock& block : blocks) {
                // Sector targets take precedence over a file name, and a block with neither goes
                // to memory. The direct flag only decides between the disc and the host for a
                // block that has a file name.
                if (!block.sectors.isEmpty())
                    writeSectors(block);
                else if (block.file.isEmpty())
                    writeMemory(block);
                else if (block.direct)
                    collectDiscFile(block);
                else
                    collectHostFile(block);
            }
        }
        writeHostFiles();
        {
            MachineLock lock;
            writeDiscFiles();
        }
        // Each save takes the lock itself, for reading memory and again for the disc, so it is not
        // held here.
        for (const SaveRequest& save : saves) runSave(save);
        MachineLock lock;
        // Done once at the end, so that a single pass covers the sector blocks, the disc files and
        // the direct saves.
        for (int d = 0; d < 2; ++d) fdc.drives[d].rebuildTouchedTracks();
        return totals;
    }

private:
    // Failures are reported through here so that the line and the problem flag of the totals stay
    // together.
    void problem(const QString& line) {
        lines << line;
        totals.problem = true;
    }

    // Spreads the block over its sector list in order. The list must not be empty, which run has
    // checked, and the drive of its first entry serves for the whole block. The caller holds the
    // lock.
    void writeSectors(const OutputBlock& block) {
        const int d = block.sectors.first().drive;
        if (d < 0 || d > 1 || !fdc.drives[d].inserted) {
            problem(QStringLiteral("WRITE DIRECT SECTORS: no disc in drive %1").arg(driveLetter(d)));
            return;
        }
        DiscDrive& drive = fdc.drives[d];
        if (drive.writeProtected) {
            problem(QStringLiteral("WRITE DIRECT SECTORS: disc in drive %1 is write-protected").arg(driveLetter(d)));
            return;
        }
        const int size = int(block.bytes.size());
        int written = 0, sectors = 0;
        for (const SectorTarget& target : block.sectors) {
            // Sectors left over once the bytes run out keep their old contents.
            if (written >= size) break;
            SectorCopies sector;
            if (!locateSector(drive, target.track, target.sector, sector)) {
                problem(QStringLiteral("WRITE DIRECT SECTORS: sector %1:&%2 not found on drive %3")
                            .arg(target.track)
                            .arg(hex(target.sector), driveLetter(d)));
                // A missing sector uses up no bytes: the same part of the block goes to the next
                // sector in the list, and only if the list ends too early are bytes dropped.
                continue;
            }
            // Only the bytes the image stores for the sector are written.
            const uint32_t n = std::min<uint32_t>(uint32_t(size - written), sector.size);
            // The rest of a partly used sector is cleared. With 700 bytes and 512-byte sectors the
            // first takes 512, the second 188 followed by 324 zeros.
            sector.write(0, reinterpret_cast<const uint8_t*>(block.bytes.constData()) + written, n);
            sector.fill(n, 0, sector.size - n);
            written += int(n);
            ++sectors;
        }
        if (sectors > 0) drive.dirty = 1;
        // What did fit stays on the disc; only the remainder is reported as dropped.
        if (written < size)
            problem(QStringLiteral("WRITE DIRECT SECTORS: %1 bytes exceeded sector range (%2 dropped)")
                        .arg(size)
                        .arg(size - written));
        else
            lines << QStringLiteral("wrote %1 bytes to %2 sector(s) on drive %3")
                         .arg(written)
                         .arg(sectors)
                         .arg(driveLetter(d));
    }

    // Resolves the target for each byte anew, because a block may cross a page or wrap past &FFFF.
    // With lower_rom 0, four bytes from &3FFE put two into the lower ROM and two into RAM. The
    // caller holds the lock.
    void writeMemory(const OutputBlock& block) {
        const MemoryImages images = liveImages();
        int written = 0, skipped = 0;
        bool lower = false, upper = false, ram = false;
        for (int i = 0; i < block.bytes.size(); ++i) {
            TargetKind kind = TargetKind::None;
            uint8_t* byte = targetByte(images, (block.outAddress + i) & 0xFFFF, block.lower_rom, block.upper_rom,
                                       block.ram_bank, &kind);
            // A byte without a target is counted and passed over, and later bytes may still land
            // in another page.
            if (!byte) {
                ++skipped;
                continue;
            }
            *byte = uint8_t(block.bytes[i]);
            ++written;
            lower |= kind == TargetKind::LowerRom;
            upper |= kind == TargetKind::UpperImage;
            ram |= kind == TargetKind::Ram;
        }
        // Values &80 to &9F select the 32 cartridge banks, reported as CART#0 to CART#31.
        const bool cartridge = block.upper_rom >= 0x80 && block.upper_rom <= 0x9F;
        // The upper flag is set only after a byte was stored, so a block whose cartridge bytes
        // were all skipped does not mark the cartridge as modified.
        if (upper && cartridge) cartridgeModified = true;

        QStringList kinds;
        if (lower) kinds << QStringLiteral("LoROM");
        if (upper)
            kinds << (cartridge ? QStringLiteral("CART#%1").arg(block.upper_rom - 0x80)
                                : QStringLiteral("UpROM#%1").arg(block.upper_rom));
        if (ram) kinds << QStringLiteral("RAM&%1").arg(hex(block.ram_bank));
        QString address = hex4(block.outAddress);
        // The address shown first is where the bytes went; the org address is added when the code
        // was assembled to run elsewhere.
        if (block.pc != block.outAddress) address = QStringLiteral("%1 (org &%2)").arg(address, hex4(block.pc));
        lines << QStringLiteral("poked %1 bytes at &%2 [%3]")
                     .arg(written)
                     .arg(address, kinds.isEmpty() ? QStringLiteral("-") : kinds.join(QLatin1Char('+')));
        if (skipped > 0)
            problem(QStringLiteral("  %1 bytes skipped: target buffer not available (ROM slot empty or RAM bank "
                                   "beyond installed memory)")
                        .arg(skipped));
        totals.memoryBytes += written;
    }

    // Later blocks of one file join it at their own output address: a gap is filled with
    // zeros, so the code loads where it was assembled for.
    void collectDiscFile(const OutputBlock& block) {
        const int count = int(block.bytes.size());
        auto it = discFiles.find(block.file);
        if (it == discFiles.end()) {
            PendingDiscFile file;
            file.load = block.outAddress & 0xFFFF;
            // The entry address comes from the first block alone, and a negative writeArg means
            // that the file starts at its load address. Later blocks cannot change it.
            file.exec = block.writeArg >= 0 ? block.writeArg & 0xFFFF : file.load;
            file.bytes = block.bytes;
            file.end = file.load + count;
            file.emitted = count;
            discFiles.insert(block.file, file);
            discOrder << block.file;
        } else if (count > 0 && it->failure.isEmpty()) {
            const int at = block.outAddress & 0xFFFF;
            // Blocks must come in rising order. After 16 bytes at &8000 the end is &8010: a block
            // at &8020 is joined after 16 zeros, one at &800F spoils the file. The first failure
            // stays, later blocks are ignored, and writeDiscFiles then reports it instead of
            // writing.
            if (at < it->end) {
                it->failure =
                    QStringLiteral("block at &%1 starts before the end so far (&%2)").arg(hex4(at), hex(it->end));
            } else {
                it->bytes.append(at - it->end, '\0');
                it->bytes.append(block.bytes);
                it->end = at + count;
                it->emitted += count;
            }
        }
        lines << QStringLiteral("emitted %1 bytes to disc file \"%2\"").arg(count).arg(block.file);
    }

    void collectHostFile(const OutputBlock& block) {
        // Tested before the hash access below, which would create the entry. The list keeps the
        // files in the order of their first block, which a QHash does not.
        if (!hostFiles.contains(block.file)) hostOrder << block.file;
        // Blocks are put end to end here: output addresses play no part and no gap is filled,
        // unlike in a disc file.
        hostFiles[block.file].append(block.bytes);
        lines << QStringLiteral("emitted %1 bytes to file \"%2\"").arg(block.bytes.size()).arg(block.file);
    }

    // One host file with its report: opened (openFailed: path, error), short (shortWrite:
    // path, written, count) or written (done: count, path).
    bool writeReported(const QString& path, const QByteArray& bytes, const QString& openFailed,
                       const QString& shortWrite, const QString& done) {
        qint64 written = 0;
        QString error;
        switch (writeHostFile(path, bytes, written, error)) {
        case HostWrite::OpenFailed: problem(openFailed.arg(path, error)); return false;
        case HostWrite::Short: problem(shortWrite.arg(path).arg(written).arg(bytes.size())); return false;
        case HostWrite::Written: lines << done.arg(bytes.size()).arg(path); return true;
        }
        return false;
    }

    // What the file at path is to this assembly when no output may replace it; empty when
    // one may. Something there that is no regular file is left to the writer, which refuses it.
    QString kept(const QString& path) const {
        // The index found in keptPaths also serves for keptWhat, so the two lists must grow
        // together.
        const OutputTarget target = checkOutputTarget(path, keptPaths);
        return target.status == OutputTarget::Input ? keptWhat[target.input] : QString();
    }

    // Why the window may not have path replaced; empty when it may.
    QString refused(const QString& path) const { return context.refusal ? context.refusal(path) : QString(); }

    void writeHostFiles() {
        for (const QString& name : hostOrder) {
            const QString path = hostPath(name, context);
            const QByteArray& bytes = hostFiles[name];
            // The window's refusal is asked first, then the protected paths, and only then is the
            // file written. Each file is judged separately, so one refusal does not stop the
            // others.
            if (const QString why = refused(path); !why.isEmpty())
                problem(QStringLiteral("refused to write \"%1\": %2").arg(path, why));
            else if (const QString what = kept(path); !what.isEmpty())
                problem(QStringLiteral("refused to write \"%1\": it is %2").arg(path, what));
            else if (writeReported(path, bytes, QStringLiteral("failed to open \"%1\" for writing: %2"),
                                   QStringLiteral("short write to \"%1\" (%2 of %3 bytes)"),
                                   QStringLiteral("wrote %1 bytes to %2")))
                totals.hostFileBytes += int(bytes.size());
        }
    }

    void writeDiscFiles() {
        // Without this an assembly that makes no disc files would complain about an empty drive A.
        if (discOrder.isEmpty()) return;
        DiscDrive& drive = fdc.drives[0];
        if (!drive.inserted) {
            problem(QStringLiteral("WRITE DIRECT: no disc inserted in drive A; %1 file(s) not written")
                        .arg(discOrder.size()));
            return;
        }
        for (const QString& name : discOrder) {
            const PendingDiscFile& file = discFiles[name];
            QString error = file.failure;
            QStringList messages;
            // A failure noted while gathering skips the disc write altogether, so no incomplete
            // file is put on the disc.
            if (error.isEmpty() && writeAmsdosFile(drive, name, file.load, file.exec, file.bytes, messages, error)) {
                lines << messages;
                // Counts the assembled bytes, not the zeros that fill gaps, so it can be less than
                // the file's length.
                totals.discFileBytes += file.emitted;
                drive.dirty = 1;
            } else {
                problem(QStringLiteral("WRITE DIRECT \"%1\": %2").arg(name, error));
            }
        }
    }

    // Copies the memory ranges under the lock, then writes the copy either to drive A or to the
    // host. The lock is released in between, and the host path runs without it.
    void runSave(const SaveRequest& save) {
        QByteArray bytes;
        {
            MachineLock lock;
            // Ranges are joined without gaps in the order given, and addresses wrap: four bytes
            // from &FFFE are &FFFE, &FFFF, &0000 and &0001.
            for (const auto& [address, size] : save.ranges)
                for (int i = 0; i < size; ++i) {
                    const int a = (address + i) & 0xFFFF;
                    // Reads through readMap and not targetByte, so the ROM and bank numbers of the
                    // blocks have no influence on what is saved.
                    bytes.append(char(readMap[a >> 14][a & 0x3FFF]));
                }
        }
        if (save.direct) {
            MachineLock lock;
            saveToDisc(save, bytes);
            return;
        }
        const QString path = hostPath(save.file, context);
        if (const QString why = refused(path); !why.isEmpty()) {
            problem(QStringLiteral("SAVE \"%1\": %2").arg(path, why));
            return;
        }
        if (const QString what = kept(path); !what.isEmpty()) {
            problem(QStringLiteral("SAVE \"%1\": refused, it is %2").arg(path, what));
            return;
        }
        if (writeReported(path, bytes, QStringLiteral("SAVE \"%1\": %2"),
                          QStringLiteral("SAVE short write to \"%1\" (%2 of %3 bytes)"),
                          QStringLiteral("saved %1 bytes to %2")))
            totals.saveBytes += int(bytes.size());
    }

    void saveToDisc(const SaveRequest& save, const QByteArray& bytes) {
        DiscDrive& drive = fdc.drives[0];
        if (!drive.inserted) {
            problem(QStringLiteral("SAVE DIRECT \"%1\": no disc in drive A").arg(save.file));
            return;
        }
        // The load address is that of the first range, or 0 for a save without ranges. Further
        // ranges follow it directly in the file, whatever their own addresses.
        const int load = save.ranges.isEmpty() ? 0 : save.ranges.first().first;
        // Entry address 0 is valid; only a negative one falls back to the load address.
        const int exec = save.entry >= 0 ? save.entry : load;
        QStringList messages;
        QString error;
        if (!writeAmsdosFile(drive, save.file, load, exec, bytes, messages, error)) {
            problem(QStringLiteral("SAVE DIRECT \"%1\": %2").arg(save.file, error));
            return;
        }
        lines << messages;
        totals.saveBytes += int(bytes.size());
        drive.dirty = 1;
    }

    const DeployContext& context;
    QStringList& lines;
    DeployTotals totals;
    QHash<QString, PendingDiscFile> discFiles;
    QStringList discOrder;
    QHash<QString, QByteArray> hostFiles;
    QStringList hostOrder;
    QStringList keptPaths; // the inputs, and without a refusal the drives' disc images
    QStringList keptWhat;  // what each is, for the refusal's line
};

} // namespace

// Picks the image by page, then adds the offset within it. Lower ROM applies to page 0 only and
// upper ROM to page 3 only; other upper_rom values, such as negative ones or 16 to 127, mean RAM.
// Address &C010 with upper_rom &82 gives byte 2 * 16384 + 16 = 32784 of the cartridge. The pointer
// is valid as long as the images are.
uint8_t* targetByte(const MemoryImages& images, int address, int lower_rom, int upper_rom, int ram_bank,
                    TargetKind* kind) {
    const int page = (address >> 14) & 3;
    const int offset = address & 0x3FFF;
    uint8_t* image = nullptr;
    TargetKind k = TargetKind::Ram;
    if (page == 0 && lower_rom == 0) {
        image = images.lowerRom;
        k = TargetKind::LowerRom;
    } else if (page == 3 && upper_rom >= 0x80 && upper_rom <= 0x9F) {
        image = images.cartridgeRom ? images.cartridgeRom + (upper_rom - 0x80) * pageSize : nullptr;
        k = TargetKind::UpperImage;
    } else if (page == 3 && upper_rom >= 0 && upper_rom <= 15) {
        image = images.upperRomSlots[upper_rom];
        k = TargetKind::UpperImage;
    } else {
        // Only the low three bits of ram_bank choose the configuration, so the table index stays
        // in range.
        image = images.ramBanks[ramConfigPageTable[ram_bank & 7][page]];
    }
    // A selected image that is absent gives null and kind None; there is no fallback to the RAM
    // beneath it.
    if (kind) *kind = image ? k : TargetKind::None;
    return image ? image + offset : nullptr;
}

// Works in two passes under one lock: the sizes are added up and the storage allocated once, then
// the images are copied into it one after another. The view points into that storage, so resizing
// it between copies would leave earlier pointers dangling.
MemorySnapshot MemorySnapshot::take() {
    MemorySnapshot snapshot;
    MachineLock lock;
    const MemoryImages live = liveImages();
    std::vector<uint8_t*> sources;
    sources.push_back(live.lowerRom);
    sources.insert(sources.end(), std::begin(live.upperRomSlots), std::end(live.upperRomSlots));
    sources.insert(sources.end(), std::begin(live.ramBanks), std::end(live.ramBanks));
    size_t bytes = 0;
    // Absent images take no space. A lower ROM, two upper ROMs and four RAM banks need 7 * 16384 =
    // 114688 bytes.
    for (uint8_t* page : sources) bytes += page ? pageSize : 0;
    if (live.cartridgeRom) bytes += cartridgeBytes;
    snapshot.storage.resize(bytes);

    uint8_t* next = snapshot.storage.data();
    auto copy = [&next](const uint8_t* source, size_t size) -> uint8_t* {
        // An absent image stays null in the view, so targetByte treats the snapshot just as it
        // treats live memory.
        if (!source) return nullptr;
        uint8_t* target = next;
        std::memcpy(target, source, size);
        next += size;
        return target;
    };
    // These copies must cover exactly the images counted above, or next would run past the
    // storage.
    snapshot.view.lowerRom = copy(live.lowerRom, pageSize);
    for (int i = 0; i < 16; ++i) snapshot.view.upperRomSlots[i] = copy(live.upperRomSlots[i], pageSize);
    for (int i = 0; i < 8; ++i) snapshot.view.ramBanks[i] = copy(live.ramBanks[i], pageSize);
    snapshot.view.cartridgeRom = copy(live.cartridgeRom, cartridgeBytes);
    return snapshot;
}

// Addresses wrap at 64K. A place with no image reads as 0, which the caller cannot tell from a
// stored zero.
int readTargetMemory(const MemorySnapshot& snapshot, int address, int lower_rom, int upper_rom, int ram_bank) {
    const uint8_t* byte = targetByte(snapshot.images(), address & 0xFFFF, lower_rom, upper_rom, ram_bank);
    return byte ? *byte : 0;
}

// Appends its report to lines and keeps what is already there. The caller must not hold
// MachineLock for the host file part to run without it.
DeployTotals deployOutput(const QList<OutputBlock>& blocks, const QList<SaveRequest>& saves,
                          const DeployContext& context, QStringList& lines) {
    return Deployer(context, lines).run(blocks, saves);
}
