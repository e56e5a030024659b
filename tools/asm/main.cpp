// belvora-asm SOURCE [--bin OUT]: assembles SOURCE with its folder as the source folder, prints
// every diagnostic as FILE:LINE: error|info: TEXT and writes the memory output blocks laid out
// from the lowest address to the highest, gaps as 0; on success one line says what was written.
// Exits 1 when there were errors.

#include "assembler/core.h"
#include "core/files/standard_descriptors.h"
#include "core/files/write_file_qt.h"
#include "tools/common/output_refusal.h"
#include "tools/common/standard_output.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

const char usageText[] = "usage: belvora-asm SOURCE [--bin OUT]\n"
                         "  SOURCE     the source file; a READ or INCBIN name is looked for beside the file that\n"
                         "             names it, then in SOURCE's folder\n"
                         "  --bin OUT  the memory output, lowest to highest address with gaps as 0 (default: none,\n"
                         "             only the diagnostics); WRITE files, disc output and SAVE are not written.\n"
                         "             OUT must not be a file the run read, nor exist as other than a regular file;\n"
                         "             one that could not be written (read-only, its folder missing ...) is refused\n"
                         "             before the assembly\n"
                         "             SOURCE (with its folder) and OUT must be UTF-8 names\n"
                         "  --help     this text\n"
                         "The diagnostics go to standard output as FILE:LINE: error|info: TEXT; after an error\n"
                         "nothing is written and the exit code is 1.\n";

int usage() {
    std::fputs(usageText, stderr);
    return 2;
}

// The assembler and the file writer take their names as QString, and Qt 6 decodes every byte
// that is not UTF-8 to U+FFFD, so that such a name would open another file: name (and for the
// source, its absolute path, whose folder READ and INCBIN look in) is taken only when it comes
// back byte for byte. False after saying so.
bool exactName(const std::string& name, bool withFolder, const char* nothing, QString& out) {
    const auto exact = [](const std::string& bytes) {
        return QFile::encodeName(QFile::decodeName(QByteArray::fromStdString(bytes))).toStdString() == bytes;
    };
    std::error_code error;
    const std::string full = std::filesystem::absolute(name, error).string();
    std::string inexact;
    if (!exact(name))
        inexact = name;
    else if (withFolder && !error && !exact(full))
        inexact = name + ": its path " + full;
    if (!inexact.empty()) {
        std::fprintf(stderr, "%s is not a UTF-8 name, which belvora-asm cannot open exactly; nothing %s\n",
                     inexact.c_str(), nothing);
        return false;
    }
    out = QFile::decodeName(QByteArray::fromStdString(name));
    return true;
}

// Memory blocks only: no host file, no AMSDOS file, no sectors. first is the lowest address.
QByteArray memoryImage(const QList<OutputBlock>& blocks, qsizetype* firstAddress = nullptr) {
    QByteArray image(65536, 0);
    QByteArray used(65536, 0);
    for (const OutputBlock& b : blocks) {
        if (!b.file.isEmpty() || !b.sectors.isEmpty()) continue;
        for (qsizetype i = 0; i < b.bytes.size(); ++i) {
            const int address = int((b.outAddress + i) & 0xFFFF);
            image[address] = b.bytes[i];
            used[address] = 1;
        }
    }
    const qsizetype first = used.indexOf(char(1));
    if (first < 0) return {};
    const qsizetype last = used.lastIndexOf(char(1));
    if (firstAddress) *firstAddress = first;
    return image.mid(first, last - first + 1);
}

} // namespace

int main(int argc, char** argv) {
    if (!openClosedStandardDescriptors()) return 1; // before anything is opened
    // Output that nobody reads (a closed pipe) is lost, and the exit code stays what it says.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    // Past a file size limit the write fails with EFBIG and is reported, instead of the
    // signal ending the tool with a temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    // The names as given, from argv: arguments() has decoded them already.
    std::string sourceName, binaryName;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            ResultOutput out("belvora-asm", "the usage");
            out.put(usageText);
            return out.finish(0);
        }
        if (a == "--bin" && i + 1 < argc)
            binaryName = argv[++i];
        else if (sourceName.empty() && !a.starts_with('-'))
            sourceName = a;
        else
            return usage();
    }
    if (sourceName.empty()) return usage();
    QString source, binary;
    if (!exactName(sourceName, true, "read", source)) return 2;
    if (!binaryName.empty() && !exactName(binaryName, false, "read or written", binary)) return 2;

    const FileContents in = readSourceFile(source);
    if (!in.ok()) {
        std::fprintf(stderr, "%s\n", in.message.c_str());
        return 1;
    }
    // What the file writer would refuse at the end is refused before the assembly.
    if (!binary.isEmpty()) {
        const FileWriteCheck check = checkWholeFileWrite(binaryName);
        if (check.result.status == FileWriteStatus::NotRegular) {
            std::fprintf(stderr, "%s is not a regular file; nothing written\n", qPrintable(binary));
            return 1;
        }
        if (!check.ok()) {
            std::fprintf(stderr, "%s cannot be written: %s; nothing written\n", qPrintable(binary),
                         refusalReason(check).c_str());
            return 1;
        }
    }
    const QString text = sourceText(in.bytes);
    Core core;
    const AsmResult result = core.run(text, QFileInfo(source).absolutePath(), {}, {});
    // The diagnostics are the result too: when they cannot be written whole, nothing else is.
    ResultOutput out("belvora-asm", "the diagnostics");
    for (const AsmDiagnostic& d : result.diagnostics)
        out.print("%s:%d: %s: %s\n", qPrintable(d.file.isEmpty() ? source : d.file), d.line,
                  d.severity ? "error" : "info", qPrintable(d.message));
    if (!out.flush() || !result.ok) return out.finish(1);
    if (!binary.isEmpty()) {
        QStringList inputs = core.filesRead();
        inputs.prepend(source);
        const OutputTarget target = checkOutputTarget(binary, inputs);
        if (target.status == OutputTarget::NotRegular) {
            std::fprintf(stderr, "%s is not a regular file; nothing written\n", qPrintable(binary));
            return out.finish(1);
        }
        if (target.status == OutputTarget::Input) {
            std::fprintf(stderr, "%s is a file this run read (%s); nothing written\n", qPrintable(binary),
                         qPrintable(inputs[target.input]));
            return out.finish(1);
        }
        // Written whole through the file writer, so a failed write leaves no half file behind
        // and nothing but a regular file is replaced.
        qsizetype first = 0;
        const QByteArray image = memoryImage(result.blocks, &first);
        const FileWriteResult written = writeWholeFile(binary, image);
        if (!written.ok()) {
            const std::string left = temporaryLeftText(written);
            std::fprintf(stderr, "%s: cannot write: %s%s%s\n", qPrintable(binary), written.reason.c_str(),
                         left.empty() ? "" : "; ", left.c_str());
            return out.finish(1);
        }
        if (image.isEmpty())
            out.print("%s: 0 bytes written (no memory output)\n", qPrintable(binary));
        else
            out.print("%s: %lld bytes written, &%04llX-&%04llX\n", qPrintable(binary), (long long)image.size(),
                      (long long)first, (long long)(first + image.size() - 1));
    }
    return out.finish(0);
}
