// Fuzz target for media files read by the media controller: the first byte chooses the
// cartridge chunk walk over the rest as a file, or the rest as the name of a ZIP member,
// which is written into an archive and extracted, and must land inside the folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/memory/cartridge.h"
#include "core/memory/memory.h"
#include "frontend/ziparchive.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void cartridge(const uint8_t* data, size_t size) {
    // Exactly the file's bytes on the heap, so a read past them is caught.
    std::unique_ptr<uint8_t[]> file(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(file.get(), data, size);
    std::unique_ptr<uint8_t[]> image(new uint8_t[cartridgeBytes]);
    const CartridgeFormat format = readCartridgeFile(file.get(), size, image.get());
    if (format == CartridgeFormat::Raw) {
        check(std::memcmp(image.get(), file.get(), std::min<size_t>(size, cartridgeBytes)) == 0);
        return;
    }
    const std::vector<uint8_t> written = cartridgeFile(image.get(), CartridgeFormat::Cpr);
    std::unique_ptr<uint8_t[]> back(new uint8_t[cartridgeBytes]);
    check(readCartridgeFile(written.data(), written.size(), back.get()) == CartridgeFormat::Cpr);
    check(std::memcmp(back.get(), image.get(), cartridgeBytes) == 0);
}

void memberName(const uint8_t* data, size_t size) {
    static QTemporaryDir folder;
    const QByteArray name(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString fileName = zipMemberFileName(QString::fromUtf8(name));
    check(!fileName.contains(u'/') && !fileName.contains(u'\\') && fileName != QStringLiteral(".") &&
          fileName != QStringLiteral(".."));

    // An archive holding one small member of that name, extracted into a folder of its own.
    const QString archivePath = folder.filePath(QStringLiteral("a.zip"));
    QFile::remove(archivePath);
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(archivePath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    check(archive);
    static const char body[] = "EXTENDED";
    zip_source_t* source = zip_source_buffer(archive, body, sizeof body, 0);
    const zip_int64_t added = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_RAW);
    if (added < 0) zip_source_free(source);
    check(zip_close(archive) == 0);
    if (added < 0) return;

    const QString destination = folder.filePath(QStringLiteral("out"));
    QDir(destination).removeRecursively();
    QDir().mkpath(destination);
    QString error;
    const QString extracted = extractZipMember(archivePath, QString::fromUtf8(name), destination, &error, 1 << 20);
    if (extracted.isEmpty()) {
        check(!error.isEmpty());
    } else {
        const QString inside = QFileInfo(destination).canonicalFilePath() + u'/';
        check(QFileInfo(extracted).canonicalFilePath().startsWith(inside));
        check(QFileInfo(extracted).fileName() == fileName);
    }
    // Nothing beside the folder: only a.zip and out.
    check(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size() == 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1)
        memberName(data + 1, size - 1);
    else
        cartridge(data + 1, size - 1);
    return 0;
}
