#pragma once
// AMSDOS files written straight into the disc image of a drive: the 128-byte header, the
// DATA and SYSTEM formats (9 sectors of 512 bytes, 1 KB blocks, 64 directory entries), and
// the sector lookup the workbench's disc writes share.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

struct DiscDrive;

// Every stored copy of one sector (a weak sector has up to three), found the way
// findSectorData finds it: side 0, the first sector with that ID.
struct SectorCopies {
    uint8_t* data[3] = {nullptr, nullptr, nullptr};
    int count = 0;
    uint32_t size = 0; // bytes stored per copy, never more than 128 << N

    // Writes bytes at offset into every copy; the caller keeps offset + count within size.
    void write(uint32_t offset, const uint8_t* bytes, uint32_t count) const;
    void fill(uint32_t offset, uint8_t value, uint32_t count) const;
};

// False when the drive has no such sector. Track and ID outside 0-255 are never found.
bool locateSector(DiscDrive& drive, int track, int id, SectorCopies& out);

QByteArray buildAmsdosHeader(const QByteArray& nameField, const QByteArray& extensionField, int load, int exec,
                             int length);

// Writes name (its last path component) as a binary file with its header onto the disc of
// drive. Either the whole file and its directory entries are written, or nothing changes.
// On success two report lines are appended to messages; the caller sets dirty and rebuilds
// the touched tracks. On failure error holds the reason.
bool writeAmsdosFile(DiscDrive& drive, const QString& name, int load, int exec, const QByteArray& data,
                     QStringList& messages, QString& error);
