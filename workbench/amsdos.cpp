/*
 * Writes a file straight into the memory image of the disc in an emulated drive, as an AMSDOS file
 * with its 128-byte header. writeAmsdosFile recognises the format from sector IDs, checks the
 * name, builds header plus data, and edits a private copy of the directory to release an older
 * file and claim blocks and entries. The tests that can fail come before the first write, so an
 * error return leaves the disc as it was. locateSector turns a track and ID into a SectorCopies,
 * whose pointers lead into the drive's buffer and through which the writes go.
 */
#include "workbench/amsdos.h"

#include "core/disc/dsk.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr int headerBytes = 128;
constexpr int recordBytes = 128;
// One directory entry covers 128 records of 128 bytes, 16 KB, which is exactly the sixteen 1 KB
// block numbers in its second half.
constexpr int recordsPerExtent = 128;
constexpr int blockBytes = 1024;
constexpr int sectorBytes = 512;
constexpr int sectorsPerTrack = 9;
constexpr int entryBytes = 32;
constexpr int directoryEntries = 64;
constexpr int directoryBytes = directoryEntries * entryBytes; // blocks 0 and 1
constexpr int directorySectors = directoryBytes / sectorBytes;
constexpr int firstDataBlock = 2;
constexpr uint8_t freeEntry = 0xE5;

// Geometry that maps blocks to sectors. Block 0 starts at sector firstId of directoryTrack, IDs
// run upwards from firstId, nine to a track, and highestBlock is inclusive.
struct DiscFormat {
    const char* name;
    int directoryTrack;
    int firstId;
    int highestBlock;
};

bool hasSectorId(const DiscDrive& drive, int track, int id) {
    const std::vector<SectorInfo>* list = drive.sectorList(track, 0);
    if (!list) return false;
    for (const SectorInfo& s : *list)
        if (s.R == id) return true;
    return false;
}

// The highest block is capped at a 40-track disc's: the emulated DOS knows no more, and a
// directory entry holds block numbers as single bytes.
bool recogniseFormat(const DiscDrive& drive, DiscFormat& format) {
    if (!drive.inserted) return false;
    const int tracks = drive.dsk.tracks;
    if (hasSectorId(drive, 0, 0xC1)) {
        // Two 512-byte sectors make a block, so 40 tracks give 360 sectors, 180 blocks and a
        // highest block of 179. A 42-track disc would give 188 and is cut to 179.
        format = {"DATA", 0, 0xC1, std::min(sectorsPerTrack * tracks / 2 - 1, 179)};
        return true;
    }
    if (tracks >= 3 && hasSectorId(drive, 2, 0x41)) {
        // The 18 sectors of tracks 0 and 1 lie before the directory and hold no blocks: (360 - 18)
        // / 2 - 1 = 170 for 40 tracks.
        format = {"SYSTEM", 2, 0x41, std::min((sectorsPerTrack * tracks - 18) / 2 - 1, 170)};
        return true;
    }
    return false;
}

QString hexId(int id) { return QString::number(id, 16).toUpper(); }

// Letters and digits of ASCII and "!#$&@^_{}`~". Anything above 127 would set bit 7, which
// the DOS reads as an attribute, and "?" is its wildcard.
bool allowedInName(QChar c) {
    const char16_t u = c.unicode();
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) return true;
    // strchr also matches the terminating zero, so a NUL character needs its own test. The range
    // test comes first because the cast to char would fold larger code units onto permitted ones.
    return u < 0x80 && std::strchr("!#$&@^_{}`~", char(u)) != nullptr && u != 0;
}

// Changes a to z only, so the length stays the same and other letters reach allowedInName
// unchanged, where they are refused.
QString asciiUpper(const QString& text) {
    QString out = text;
    for (QChar& c : out)
        if (c.unicode() >= 'a' && c.unicode() <= 'z') c = QChar(c.unicode() - 'a' + 'A');
    return out;
}

// Expects text no longer than width, since nothing is truncated here; writeAmsdosFile checks both
// lengths beforehand.
QByteArray paddedField(const QString& text, int width) {
    QByteArray field = text.toLatin1();
    field.append(width - field.size(), ' ');
    return field;
}

void putWord(QByteArray& bytes, int at, int value) {
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char((value >> 8) & 0xFF);
}

} // namespace

// Writes the same bytes to every stored copy of the sector, so a later read gets them whichever
// copy it is given. There is no bounds check: the caller must keep offset + n within size.
void SectorCopies::write(uint32_t offset, const uint8_t* bytes, uint32_t n) const {
    for (int c = 0; c < count; ++c) std::memcpy(data[c] + offset, bytes, n);
}

void SectorCopies::fill(uint32_t offset, uint8_t value, uint32_t n) const {
    for (int c = 0; c < count; ++c) std::memset(data[c] + offset, value, n);
}

// On failure out is left untouched. On success its pointers refer to drive.buffer itself, so they
// hold only as long as that storage stays in place.
bool locateSector(DiscDrive& drive, int track, int id, SectorCopies& out) {
    if (track < 0 || track > 255 || id < 0 || id > 255) return false;
    uint32_t size = 0;
    uint8_t* first = drive.findSectorData(track, id, &size);
    if (!first) return false;
    out = {};
    out.size = size;
    for (const SectorInfo& s : *drive.sectorList(track, 0)) {
        if (s.R != id) continue;
        for (int c = 0; c < s.copies; ++c) out.data[c] = &drive.buffer[s.copyOffset[c]];
        out.count = s.copies;
        // Only the first sector with this ID counts if a track repeats one.
        break;
    }
    return true;
}

// Both fields must already be padded to 8 and 3 characters, because a shorter replacement would
// shrink the array and shift every later offset. Words are stored low byte first.
QByteArray buildAmsdosHeader(const QByteArray& nameField, const QByteArray& extensionField, int load, int exec,
                             int length) {
    QByteArray header(headerBytes, '\0');
    header.replace(1, 8, nameField.left(8));
    header.replace(9, 3, extensionField.left(3));
    header[18] = 2; // binary
    putWord(header, 19, length);
    putWord(header, 21, load);
    header[23] = char(0xFF);
    putWord(header, 24, length);
    putWord(header, 26, exec);
    putWord(header, 64, length);
    // Third byte of the full length; the 16-bit fields above lose it. A length of 0x12345 is
    // stored as 45 23 01 here and as 45 23 at offsets 19 and 24.
    header[66] = char((length >> 16) & 0xFF);
    int sum = 0;
    // The checksum covers bytes 0 to 66, so it must come after every other field is set.
    for (int i = 0; i <= 66; ++i) sum += uint8_t(header[i]);
    putWord(header, 67, sum);
    return header;
}

bool writeAmsdosFile(DiscDrive& drive, const QString& name, int load, int exec, const QByteArray& data,
                     QStringList& messages, QString& error) {
    DiscFormat format{};
    if (!recogniseFormat(drive, format)) {
        error = QStringLiteral("disc in drive A does not appear to be AMSDOS-formatted (expected DATA or SYSTEM)");
        return false;
    }
    if (drive.writeProtected) {
        error = QStringLiteral("disc in drive A is write-protected");
        return false;
    }

    // Without a slash lastIndexOf gives -1, and mid(0) keeps the whole name.
    const QString component = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    if (component.isEmpty()) {
        error = QStringLiteral("empty filename");
        return false;
    }
    const QString upper = asciiUpper(component);
    // Splits at the last dot. "a.b.c" leaves "A.B" as the base, which the character check refuses
    // because of its dot.
    const int dot = upper.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? upper : upper.left(dot);
    const QString extension = dot < 0 ? QString() : upper.mid(dot + 1);
    if (base.isEmpty() || base.size() > 8) {
        error = QStringLiteral("invalid name \"%1\" (1..8 chars before dot)").arg(component);
        return false;
    }
    if (extension.size() > 3) {
        error = QStringLiteral("invalid extension in \"%1\" (0..3 chars)").arg(component);
        return false;
    }
    if (!std::all_of(base.begin(), base.end(), allowedInName)) {
        error = QStringLiteral("invalid character in filename \"%1\"").arg(component);
        return false;
    }
    if (!std::all_of(extension.begin(), extension.end(), allowedInName)) {
        error = QStringLiteral("invalid character in extension \"%1\"").arg(component);
        return false;
    }

    const QByteArray nameField = paddedField(base, 8);
    const QByteArray extensionField = paddedField(extension, 3);
    const QByteArray file = buildAmsdosHeader(nameField, extensionField, load, exec, int(data.size())) + data;
    const int size = int(file.size());
    // Records, extents and blocks all round up and include the header. For 20000 data bytes, size
    // is 20128, giving 158 records, 2 extents and 20 blocks.
    const int records = (size + recordBytes - 1) / recordBytes;
    const int extents = std::max(1, (records + recordsPerExtent - 1) / recordsPerExtent);
    const int blocksNeeded = (size + blockBytes - 1) / blockBytes;

    // Sector s of the format lies on track (directory track + s / 9), ID first ID + s mod 9.
    auto sectorTrack = [&](int s) { return format.directoryTrack + s / sectorsPerTrack; };
    // Block b occupies sectors 2b and 2b + 1, which may straddle two tracks: in DATA format block
    // 4 is sector 8 (track 0, ID &C9) and sector 9 (track 1, ID &C1).
    auto sectorId = [&](int s) { return format.firstId + s % sectorsPerTrack; };

    std::array<SectorCopies, directorySectors> directorySector;
    // Working copy of the directory. Deletions and new entries stay here until the final loop, so
    // returning early discards them.
    std::array<uint8_t, directoryBytes> dir{};
    for (int i = 0; i < directorySectors; ++i) {
        if (!locateSector(drive, format.directoryTrack, format.firstId + i, directorySector[i]) ||
            directorySector[i].size < uint32_t(sectorBytes)) {
            error = QStringLiteral("cannot read directory sector id &%1 on track %2")
                        .arg(hexId(format.firstId + i))
                        .arg(format.directoryTrack);
            return false;
        }
        std::memcpy(&dir[i * sectorBytes], directorySector[i].data[0], sectorBytes);
    }

    // Older copies of user 0 only: another user's file of that name is not ours to replace.
    for (int e = 0; e < directoryEntries; ++e) {
        uint8_t* entry = &dir[e * entryBytes];
        if (entry[0] != 0) continue;
        bool same = true;
        // Bit 7 of the name bytes carries attributes and is masked off, so a file matches whatever
        // its flags. The extent number is not compared, so all entries of a long file are
        // released.
        for (int i = 0; i < 11 && same; ++i)
            same = (entry[1 + i] & 0x7F) == uint8_t(i < 8 ? nameField[i] : extensionField[i - 8]);
        if (same) entry[0] = freeEntry;
    }

    std::array<bool, 256> used{};
    for (int e = 0; e < directoryEntries; ++e) {
        const uint8_t* entry = &dir[e * entryBytes];
        // Entries just released now hold &E5 and are skipped, so the old file's blocks count as
        // free and can be reused. Files of users 1 to 15 still keep theirs.
        if (entry[0] > 15) continue;
        for (int i = 16; i < entryBytes; ++i)
            if (entry[i]) used[entry[i]] = true;
    }
    std::vector<int> freeBlocks;
    // Starts after the two directory blocks, which no entry needs to list.
    for (int b = firstDataBlock; b <= format.highestBlock; ++b)
        if (!used[size_t(b)]) freeBlocks.push_back(b);
    if (int(freeBlocks.size()) < blocksNeeded) {
        error = QStringLiteral("disc full (%1 blocks needed, %2 free)").arg(blocksNeeded).arg(freeBlocks.size());
        return false;
    }
    std::vector<int> freeEntries;
    for (int e = 0; e < directoryEntries; ++e)
        if (dir[e * entryBytes] > 15) freeEntries.push_back(e);
    if (int(freeEntries.size()) < extents) {
        error = QStringLiteral("directory full (%1 entries needed, %2 free)").arg(extents).arg(freeEntries.size());
        return false;
    }

    // Every data sector is found before any is written, so a failure changes nothing.
    std::vector<SectorCopies> blockSectors(size_t(blocksNeeded) * 2);
    for (int k = 0; k < blocksNeeded; ++k) {
        const int b = freeBlocks[size_t(k)];
        SectorCopies* pair = &blockSectors[size_t(k) * 2];
        const bool found0 =
            locateSector(drive, sectorTrack(2 * b), sectorId(2 * b), pair[0]) && pair[0].size >= uint32_t(sectorBytes);
        const bool found1 = locateSector(drive, sectorTrack(2 * b + 1), sectorId(2 * b + 1), pair[1]) &&
                            pair[1].size >= uint32_t(sectorBytes);
        if (!found0 || !found1) {
            error = QStringLiteral("block %1 maps to missing sector (t%2 id&%3 or t%4 id&%5)")
                        .arg(b)
                        .arg(sectorTrack(2 * b))
                        .arg(hexId(sectorId(2 * b)))
                        .arg(sectorTrack(2 * b + 1))
                        .arg(hexId(sectorId(2 * b + 1)));
            return false;
        }
    }

    int remainingRecords = records;
    int nextBlock = 0;
    for (int i = 0; i < extents; ++i) {
        uint8_t* entry = &dir[freeEntries[size_t(i)] * entryBytes];
        // Zeroing sets user 0 and leaves unused block slots at 0, which the scan above reads as
        // empty.
        std::memset(entry, 0, entryBytes);
        std::memcpy(entry + 1, nameField.constData(), 8);
        std::memcpy(entry + 9, extensionField.constData(), 3);
        entry[12] = uint8_t(i & 0x1F);
        entry[14] = uint8_t((i >> 5) & 0x3F);
        const int extentRecords = std::min(remainingRecords, recordsPerExtent);
        entry[15] = uint8_t(extentRecords);
        // Eight records fill a block. With 158 records, the first entry takes 128 records and 16
        // blocks, the second 30 records and 4 blocks.
        const int extentBlocks = (extentRecords + 7) / 8;
        for (int j = 0; j < extentBlocks && nextBlock < blocksNeeded; ++j)
            entry[16 + j] = uint8_t(freeBlocks[size_t(nextBlock++)]);
        remainingRecords -= extentRecords;
    }

    // Data first, then the directory, so the directory never names unwritten blocks.
    std::array<uint8_t, blockBytes> block;
    for (int k = 0; k < blocksNeeded; ++k) {
        // Pads the unused tail of the last block. A 1128-byte file puts 104 bytes in its second
        // block and leaves 920 bytes of &E5.
        block.fill(freeEntry);
        const int offset = k * blockBytes;
        std::memcpy(block.data(), file.constData() + offset, size_t(std::min(blockBytes, size - offset)));
        blockSectors[size_t(k) * 2].write(0, block.data(), sectorBytes);
        blockSectors[size_t(k) * 2 + 1].write(0, block.data() + sectorBytes, sectorBytes);
    }
    for (int i = 0; i < directorySectors; ++i) directorySector[i].write(0, &dir[i * sectorBytes], sectorBytes);

    messages << QStringLiteral("wrote %1 bytes (%2 + 128 header) as %3.%4 to drive A (non-persistent)")
                    .arg(size)
                    .arg(data.size())
                    .arg(QString::fromLatin1(nameField).trimmed(), QString::fromLatin1(extensionField).trimmed());
    messages << QStringLiteral("  load=&%1 exec=&%2 blocks=%3 extents=%4 (%5)")
                    .arg(load & 0xFFFF, 4, 16, QLatin1Char('0'))
                    .arg(exec & 0xFFFF, 4, 16, QLatin1Char('0'))
                    .arg(blocksNeeded)
                    .arg(extents)
                    .arg(QLatin1String(format.name));
    return true;
}
