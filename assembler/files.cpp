// Included files (READ, INCBIN) and output targets (WRITE, CLOSE, SAVE, RUN). The engine writes
// no file and touches no disc: targets are recorded in the blocks and save requests.

#include "assembler/core.h"

#include "core/files/same_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {

using enum TokenKind;

// Carries out the directives that bring files in and say where output goes. Source text has its
// encoding and line ends settled, is turned into tokens and cached; READ splices those tokens into
// the list in pass 1, so pass 2 meets them in place. INCBIN emits the bytes of the file directly.
// WRITE resets the target fields, fills in its own and then starts an output block, while SAVE and
// RUN only record their request. The output directives parse their operands in both passes, so the
// token position advances alike, and a last part counts tokens with the files they read.
bool isWord(const Token& t, const char* word) { return t.kind == Identifier && t.text == QLatin1String(word); }

// Included files are read whole; anything larger is no source or binary for this machine.
constexpr int maxIncludeMb = 16;

// Sector targets of one WRITE DIRECT SECTORS, far more than any disc holds.
constexpr qint64 maxSectorTargets = 65536;

constexpr char byteOrderMark[] = "\xEF\xBB\xBF";

bool startsWithByteOrderMark(const std::vector<uint8_t>& bytes) {
    // The size is tested first, so the comparison does not read past a shorter file. The length is
    // written as 3 because the array also holds a closing zero.
    return bytes.size() >= 3 && std::memcmp(bytes.data(), byteOrderMark, 3) == 0;
}

// One name for a file however the source spells it: "." and doubled slashes dropped, and each
// ".." with the folder before it. Past a link to a folder ".." leads elsewhere than the text
// says; there the folder that holds the file is named as it resolves.
QString cleanIncludePath(const QString& path) {
    // Turns a/./b//c/../d into a/b/d.
    const QString cleaned = QDir::cleanPath(path);
    // Without a ".." cleaning only drops empty steps and cannot lead to another file.
    if (cleaned == path || !path.contains(QLatin1String(".."))) return cleaned;
    if (sameFile(QFile::encodeName(path).toStdString(), QFile::encodeName(cleaned).toStdString())) return cleaned;
    const QFileInfo info(path);
    const QString folder = info.dir().canonicalPath();
    // An empty folder means it does not exist; the path then stays as written, so the later open
    // fails on that spelling. The file name itself is not resolved, so a link to a file keeps its
    // own name.
    return folder.isEmpty() ? path : QDir(folder).filePath(info.fileName());
}

} // namespace

FileContents readSourceFile(const QString& path) {
    return readWholeFile(QFile::encodeName(path).toStdString(), maxIncludeMb);
}

// Tells the encodings apart by a round trip: a lone byte E9 decodes to U+FFFD, which encodes to
// three other bytes, so the text is taken as Latin-1. Plain ASCII and an empty file pass as UTF-8.
SourceEncoding sourceEncoding(const std::vector<uint8_t>& bytes) {
    const bool mark = startsWithByteOrderMark(bytes);
    const QByteArrayView body(reinterpret_cast<const char*>(bytes.data()) + (mark ? 3 : 0),
                              qsizetype(bytes.size()) - (mark ? 3 : 0));
    // Invalid sequences decode to U+FFFD, which encodes to other bytes. A mark further on
    // is a character of the text and reads back as itself.
    if (QString::fromUtf8(body).toUtf8() != body) return SourceEncoding::Latin1;
    return mark ? SourceEncoding::Utf8WithBom : SourceEncoding::Utf8;
}

QString sourceText(const std::vector<uint8_t>& bytes) {
    const char* data = reinterpret_cast<const char*>(bytes.data());
    const qsizetype size = qsizetype(bytes.size());
    QString text;
    // Bytes that count as Latin-1 are converted whole, including a mark at the start; only the
    // UTF-8 case with a mark skips its 3 bytes.
    switch (sourceEncoding(bytes)) {
    case SourceEncoding::Utf8: text = QString::fromUtf8(data, size); break;
    case SourceEncoding::Utf8WithBom: text = QString::fromUtf8(data + 3, size - 3); break;
    case SourceEncoding::Latin1: text = QString::fromLatin1(data, size); break;
    }
    return normalizeLineEnds(text);
}

QString normalizeLineEnds(const QString& text) {
    const auto endsLine = [](char16_t u) {
        return u == u'\r' || u == u'\u2028' || u == u'\u2029' || u == u'\uFDD0' || u == u'\uFDD1';
    };
    // Text with no such character is returned as it is, which shares its data instead of building
    // a copy.
    qsizetype i = 0;
    while (i < text.size() && !endsLine(text[i].unicode())) ++i;
    if (i == text.size()) return text;
    QString out;
    out.reserve(text.size());
    out.append(QStringView(text).left(i));
    for (; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // A CR before an LF is dropped and a lone one becomes an LF, so CR CR LF gives two line
        // ends and not three.
        if (u == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue; // the LF ends the line
        out.append(endsLine(u) ? QChar(u'\n') : text[i]);
    }
    return out;
}

// Decides whether output may go to path. One that does not exist yet passes the first test; a
// target that is also an input is refused with the index of that input, so the caller can name it.
OutputTarget checkOutputTarget(const QString& path, const QStringList& inputs) {
    const std::string target = QFile::encodeName(path).toStdString();
    if (fileStamp(target).size >= 0 && !QFileInfo(path).isFile()) return {OutputTarget::NotRegular};
    for (int i = 0; i < inputs.size(); ++i)
        if (sameFile(target, QFile::encodeName(inputs[i]).toStdString())) return {OutputTarget::Input, i};
    return {};
}

FileContents Core::readIncludedFile(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Noted before the read, so a file that fails to open is listed too. The absolute path keeps
    // one entry for a file reached by several relative spellings.
    if (!inputFiles.contains(absolute)) inputFiles.append(absolute);
    return readSourceFile(path);
}

// Each form of WRITE calls this before setting its own fields, so nothing is left over from the
// target before. The value -1 stands for no ROM selected and, in writeArg, for no address given.
void Core::setDefaultTarget() {
    lower_rom = -1;
    upper_rom = -1;
    ram_bank = 0xC0;
    writeFile.clear();
    writeDirect = false;
    writeArg = -1;
    writeSectors.clear();
}

const IncludeFile& Core::loadInclude(const QString& path) {
    // Failures are cached as well as tokens, so a file is read at most once per path. The
    // reference returned points into the cache and may not outlast the next insertion.
    if (const auto it = includeCache.constFind(path); it != includeCache.cend()) return it.value();
    IncludeFile inc;
    const FileContents file = readIncludedFile(path);
    switch (file.status) {
    case FileReadStatus::Ok: break;
    case FileReadStatus::NotRegular: inc.status = IncludeFile::NotRegular; break;
    case FileReadStatus::TooLarge: inc.status = IncludeFile::TooLarge; break;
    case FileReadStatus::CannotOpen:
    case FileReadStatus::CannotRead: inc.status = IncludeFile::CannotOpen; break;
    }
    if (file.ok()) {
        SourceCursor cursor;
        cursor.source = sourceText(file.bytes);
        cursor.file = path;
        inc.tokens = tokenizeSource(cursor, inc.lexMessage, inc.lexLine);
        if (!inc.lexMessage.isEmpty()) {
            inc.status = IncludeFile::LexError;
            // No partial list is kept after a lexer error; the message and its line remain for
            // READ to report.
            inc.tokens.clear();
        } else if (inc.tokens.size() > 1 && inc.tokens[inc.tokens.size() - 2].kind != EndOfLine) {
            // The last line has no line end: the end-of-input token ends it, so that its
            // statement ends in this file and not in the line of the READ.
            inc.tokens.last().kind = EndOfLine;
        } else {
            // The file already ends with a line end, or is empty. Its end-of-input token has to
            // go, or the assembly would stop in the middle of the list the tokens are spliced
            // into.
            inc.tokens.removeLast();
        }
    }
    return includeCache.insert(path, std::move(inc)).value();
}

// Looks beside the file that holds the current token first, then in baseDir. If neither has the
// file, the first candidate is returned, and the open that follows reports the failure.
QString Core::resolveIncludePath(const QString& name) const {
    if (QFileInfo(name).isAbsolute()) return cleanIncludePath(name);
    const QString& file = cur().file;
    const QString first = file.isEmpty() ? baseDir : QFileInfo(file).absolutePath();
    // With neither a file name nor a base folder to start from, the current directory serves.
    if (first.isEmpty()) return cleanIncludePath(QDir::current().absoluteFilePath(name));
    const QString inFirst = QDir(first).filePath(name);
    if (QFileInfo::exists(inFirst)) return cleanIncludePath(inFirst);
    if (!baseDir.isEmpty() && baseDir != first) {
        const QString inBase = QDir(baseDir).filePath(name);
        if (QFileInfo::exists(inBase)) return cleanIncludePath(inBase);
    }
    return cleanIncludePath(inFirst);
}

void Core::directiveRead(int line, int) {
    if (cur().kind != String) {
        addError(line, QStringLiteral("READ: expected \"filename\""));
        skipStatement();
        return;
    }
    const QString name = cur().text;
    ++tokenIndex;
    // Pass 1 has already inserted the contents behind this statement, so a second insertion would
    // assemble them twice.
    if (pass == 2) return;
    // The depth travels with the tokens, so a file that reads itself is stopped here at the 32nd
    // level.
    if (includeDepth >= 32) {
        addError(line, QStringLiteral("READ: include depth exceeds 32 (circular READ?)"));
        return;
    }
    const QString path = resolveIncludePath(name);
    const IncludeFile& inc = loadInclude(path);
    switch (inc.status) {
    case IncludeFile::Ok: break;
    case IncludeFile::CannotOpen: addError(line, QStringLiteral("READ: cannot open \"%1\"").arg(name)); return;
    case IncludeFile::NotRegular:
        addError(line, QStringLiteral("READ: \"%1\" is not a regular file").arg(name));
        return;
    case IncludeFile::TooLarge: addError(line, QStringLiteral("READ: \"%1\" is larger than 16 MB").arg(name)); return;
    case IncludeFile::LexError:
        addError(line, QStringLiteral("READ \"%1\": %2 (line %3)").arg(name, inc.lexMessage).arg(inc.lexLine));
        return;
    }
    // Asked before anything is inserted, and including the line-end token added below.
    if (!budgetAllows(inc.tokens.size() + 1, QStringLiteral("READ \"%1\"").arg(name))) return;
    QList<Token> spliced;
    spliced.reserve(inc.tokens.size() + 1);
    // This token ends the READ statement and carries the new path, so the first line of the file
    // does not count as part of the line that read it.
    Token start;
    start.kind = EndOfLine;
    start.file = path;
    spliced.append(start);
    spliced.append(inc.tokens);
    const quint8 depth = quint8(includeDepth + 1);
    // Stamps the inserted tokens one level deeper than the READ, which is what a READ among them
    // is measured by.
    for (Token& t : spliced) t.depth = depth;
    // tokenIndex stands just behind the file name, so the contents come next and the rest of the
    // line, such as : nop, follows them.
    tokens.insert(tokenIndex, spliced);
    if (progress) reportProgress(1, QStringLiteral("READ ") + QFileInfo(name).fileName());
}

void Core::directiveIncbin(int line, int) {
    if (cur().kind != String) {
        addError(line, QStringLiteral("INCBIN: expected \"filename\""));
        skipStatement();
        return;
    }
    const QString name = cur().text;
    ++tokenIndex;
    qint64 operands[3] = {0, -1, 0}; // offset, length (-1 for all), offset_high
    int given = 0;
    // Pass 1 reads from a guess when an operand is not settled there; pass 2 checks it.
    bool checked = true;
    for (; given < 3 && cur().kind == Comma; ++given) {
        ++tokenIndex;
        Certainty certainty = Certainty::Settled;
        // Tracked, because an operand may rest on a forward reference in pass 1. One unsettled
        // operand turns checked off for all the range messages below.
        operands[given] = evalTracked(certainty).value;
        checked = checked && certainty == Certainty::Settled;
    }
    static const char* const operandNames[3] = {"offset", "length", "offset_high"};
    // Covers only the operands written out, so the default length of -1 is not tested, while a -1
    // in the source is refused.
    for (int i = 0; i < given; ++i) {
        // As an unsigned number a negative value is huge, so one comparison tests both ends of the
        // range.
        if (quint64(operands[i]) <= 0xFFFF) continue;
        if (checked)
            addError(line, QStringLiteral("INCBIN: %1 %2 out of range (0 to 65535)")
                               .arg(QLatin1String(operandNames[i]))
                               .arg(operands[i]));
        return;
    }
    // The high part counts in steps of 64 KB: offset 16 with offset_high 2 gives 2 * 65536 + 16 =
    // 131088.
    const qint64 position = operands[2] * 65536 + operands[0];
    const QString path = resolveIncludePath(name);
    const FileContents file = readIncludedFile(path);
    if (!file.ok()) {
        // Pass 1 has reported the failure already, so pass 2 leaves quietly.
        if (pass != 1) return;
        if (file.status == FileReadStatus::NotRegular)
            addError(line, QStringLiteral("INCBIN: \"%1\" is not a regular file").arg(name));
        else if (file.status == FileReadStatus::TooLarge)
            addError(line, QStringLiteral("INCBIN: \"%1\" is larger than 16 MB").arg(name));
        else
            addError(line, QStringLiteral("INCBIN: cannot open \"%1\"").arg(name));
        return;
    }
    // The end of the file is a position to read from (nothing is there); past it is none.
    const qint64 size = qint64(file.bytes.size());
    if (position > size) {
        if (checked)
            addError(line,
                     QStringLiteral("INCBIN: cannot seek to offset %1 in \"%2\"").arg(QString::number(position), name));
        return;
    }
    // position is at most size here, so the difference is not negative. With 100 bytes and
    // position 90, a length of 10 fits and 11 does not; the default -1 passes.
    if (operands[1] > size - position) {
        if (checked)
            addError(line, QStringLiteral("INCBIN: length %1 from offset %2 runs past the end of \"%3\" (%4 bytes)")
                               .arg(operands[1])
                               .arg(position)
                               .arg(name)
                               .arg(size));
        return;
    }
    const qint64 count = operands[1] >= 0 ? operands[1] : size - position;
    // The output limit is asked for the whole block before the first byte goes out.
    if (!outputAllows(count, QStringLiteral("INCBIN"), line)) return;
    for (qint64 i = 0; i < count; ++i) emitByte(file.bytes[size_t(position + i)]);
}

void Core::directiveWrite(int line, int) {
    if (cur().kind == String) {
        const QString name = cur().text;
        ++tokenIndex;
        if (cur().kind == Comma) {
            if (pass == 2)
                addError(line, QStringLiteral(
                                   "WRITE \"file\" with start/length args not supported (use WRITE \"file\" only)"));
            skipStatement();
            return;
        }
        if (pass != 2) return;
        if (name.isEmpty()) {
            addError(line, QStringLiteral("WRITE: filename must not be empty"));
            return;
        }
        // The order matters in each form below: reset, then the fields of this form, then the new
        // block, which records the target.
        setDefaultTarget();
        writeFile = name;
        startOutputBlock();
        return;
    }
    if (!isWord(cur(), "direct")) {
        if (pass == 2) addError(line, QStringLiteral("WRITE: expected \"filename\" or DIRECT"));
        skipStatement();
        return;
    }
    ++tokenIndex;
    if (cur().kind == String) {
        const QString name = cur().text;
        ++tokenIndex;
        // Stays -1 when no address is written, which keeps it apart from a given address of 0.
        int exec = -1;
        if (cur().kind == Comma) {
            ++tokenIndex;
            exec = int(evalExpression().value & 0xFFFF);
        }
        if (pass != 2) return;
        if (name.isEmpty()) {
            addError(line, QStringLiteral("WRITE DIRECT: filename must not be empty"));
            return;
        }
        setDefaultTarget();
        writeFile = name;
        writeDirect = true;
        writeArg = exec;
        startOutputBlock();
        return;
    }
    if (isWord(cur(), "sectors")) {
        ++tokenIndex;
        if (cur().kind != String) {
            if (pass == 2) addError(line, QStringLiteral("WRITE DIRECT SECTORS: expected sector-range string"));
            skipStatement();
            return;
        }
        const QString text = cur().text;
        ++tokenIndex;
        if (pass != 2) return;
        QString error;
        // The ranges are parsed in pass 2 only, and the old target stays in force if they are
        // refused, as setDefaultTarget comes after the tests.
        const QList<SectorTarget> sectors = parseSectorRanges(text, error);
        if (!error.isEmpty()) {
            addError(line, QStringLiteral("WRITE DIRECT SECTORS: %1 (in \"%2\")").arg(error, text));
            return;
        }
        if (sectors.isEmpty()) {
            addError(line, QStringLiteral("WRITE DIRECT SECTORS: empty sector range"));
            return;
        }
        setDefaultTarget();
        writeSectors = sectors;
        startOutputBlock();
        return;
    }
    if (atStatementEnd()) {
        if (pass == 2) {
            setDefaultTarget();
            startOutputBlock();
        }
        return;
    }
    // The numeric form takes up to three values, of which the later two may be left out: -1,7,&C4
    // disables the lower ROM and selects upper ROM 7 and bank &C4.
    const qint64 lower = evalExpression().value;
    qint64 upper = -1, bank = 0xC0;
    if (cur().kind == Comma) {
        ++tokenIndex;
        upper = evalExpression().value;
        if (cur().kind == Comma) {
            ++tokenIndex;
            bank = evalExpression().value;
        }
    }
    if (pass != 2) return;
    if (lower != -1 && lower != 0) {
        addError(line, QStringLiteral("WRITE: lower_rom must be -1 (disable) or 0 (enable), got %1").arg(lower));
        return;
    }
    // Two separate ranges are allowed, so 15 and &80 pass while 16 and &7F are refused.
    if (!((upper >= -1 && upper <= 15) || (upper >= 0x80 && upper <= 0x9F))) {
        addError(
            line,
            QStringLiteral("WRITE: upper_rom must be -1, 0..15, or &80..&9F (cartridge block), got %1").arg(upper));
        return;
    }
    if (bank < 0xC0 || bank > 0xC7) {
        addError(line, QStringLiteral("WRITE: ram_bank must be #C0..#C7 (Kelvo 4MB banks not supported), got &%1")
                           .arg(QString::number(quint64(bank), 16).toUpper()));
        return;
    }
    // Reached only when all three values have passed, so a refused WRITE changes no part of the
    // target.
    setDefaultTarget();
    lower_rom = int(lower);
    upper_rom = int(upper);
    ram_bank = int(bank);
    startOutputBlock();
}

void Core::directiveClose(int, int) {
    setDefaultTarget();
    startOutputBlock();
}

void Core::directiveSave(int line, int) {
    bool direct = false;
    if (isWord(cur(), "direct")) {
        direct = true;
        ++tokenIndex;
    }
    if (cur().kind != String) {
        if (pass == 2) addError(line, QStringLiteral("SAVE: expected \"filename\""));
        skipStatement();
        return;
    }
    const QString name = cur().text;
    ++tokenIndex;
    QList<qint64> values;
    // The list is read to its end in both passes, and its length is judged afterwards.
    while (cur().kind == Comma) {
        ++tokenIndex;
        values.append(evalExpression().value);
    }
    if (pass != 2) return;
    if (name.isEmpty()) {
        addError(line, QStringLiteral("SAVE: filename must not be empty"));
        return;
    }
    if (values.size() < 2) {
        addError(line, QStringLiteral("SAVE: need at least one address,size pair"));
        return;
    }
    SaveRequest request;
    request.file = name;
    request.direct = direct;
    // Pairs make an even count, so an odd last value is the entry address.
    // &4000,&100,&8000,&200,&4000 gives two ranges and entry &4000. It has to be taken off before
    // the pairs are formed.
    if (values.size() % 2 == 1) request.entry = int(values.takeLast() & 0xFFFF);
    for (qsizetype i = 0; i + 1 < values.size(); i += 2)
        request.ranges.append({int(values[i] & 0xFFFF), int(values[i + 1] & 0xFFFF)});
    saves.append(request);
}

void Core::directiveRun(int, int) {
    const qint64 address = evalExpression().value;
    int breakAt = -1;
    if (cur().kind == Comma) {
        ++tokenIndex;
        breakAt = int(evalExpression().value & 0xFFFF);
    }
    if (pass != 2) return;
    // A later RUN overwrites an earlier one, its break address included: without a second operand
    // that goes back to -1.
    runSet = true;
    runAddress = int(address & 0xFFFF);
    breakAddress = breakAt;
}

// Reads one number or two joined by a dash, in either order: 9-0 gives 0 to 9. The outputs mean
// something only when the result is true, since a failed single number still writes to them.
bool Core::parseNumberRange(const QString& text, int base, int& low, int& high) {
    const QString t = text.trimmed();
    bool ok1 = false, ok2 = false;
    // The first dash splits the text, so -5 leaves an empty left side and fails.
    const qsizetype dash = t.indexOf(u'-');
    if (dash < 0) {
        low = high = t.toInt(&ok1, base);
        return ok1;
    }
    const int a = t.left(dash).trimmed().toInt(&ok1, base);
    const int b = t.mid(dash + 1).trimmed().toInt(&ok2, base);
    if (!ok1 || !ok2) return false;
    low = std::min(a, b);
    high = std::max(a, b);
    return true;
}

// Turns a text such as A:0-1:C1-C9 into single targets. Tracks are decimal and sectors
// hexadecimal, so this names tracks 0 and 1 with 9 sectors each, 18 targets on drive 0. On failure
// the list is empty and error is set.
QList<SectorTarget> Core::parseSectorRanges(const QString& text, QString& error) {
    error.clear();
    QString rest = text.trimmed();
    int drive = 0;
    if (rest.size() >= 2 && rest[1] == u':') {
        const QChar d = rest[0].toUpper();
        if (d == u'A')
            drive = 0;
        else if (d == u'B')
            drive = 1;
        else {
            error = QStringLiteral("drive must be A: or B:");
            return {};
        }
        rest = rest.mid(2).trimmed();
    }
    struct Range {
        int trackLow, trackHigh, sectorLow, sectorHigh;
    };
    QList<Range> ranges;
    qint64 total = 0;
    // Spaces separate the ranges, so none may stand inside one. The drive in front holds for all
    // of them.
    for (const QString& part : rest.split(u' ', Qt::SkipEmptyParts)) {
        const qsizetype colon = part.indexOf(u':');
        if (colon < 0) {
            error = QStringLiteral("expected ':' in range \"%1\"").arg(part);
            return {};
        }
        Range r;
        if (!parseNumberRange(part.left(colon), 10, r.trackLow, r.trackHigh)) {
            error = QStringLiteral("bad track in \"%1\"").arg(part);
            return {};
        }
        if (!parseNumberRange(part.mid(colon + 1), 16, r.sectorLow, r.sectorHigh)) {
            error = QStringLiteral("bad sector in \"%1\"").arg(part);
            return {};
        }
        // Both ends belong to a range, hence the + 1 on each factor. The sum is tested range by
        // range, before the loops below build the list.
        total += (qint64(r.trackHigh) - r.trackLow + 1) * (qint64(r.sectorHigh) - r.sectorLow + 1);
        if (total > maxSectorTargets) {
            error = QStringLiteral("more than %1 sectors").arg(maxSectorTargets);
            return {};
        }
        ranges.append(r);
    }
    QList<SectorTarget> targets;
    // Targets follow the order written, track by track, and ranges that overlap give the shared
    // sectors twice.
    for (const Range& r : ranges)
        for (int track = r.trackLow; track <= r.trackHigh; ++track)
            for (int sector = r.sectorLow; sector <= r.sectorHigh; ++sector) targets.append({drive, track, sector});
    return targets;
}

// Counts the tokens a list would have with its READs filled in, without changing the list. It
// follows the files recursively to the same depth of 32 that READ allows and stops early once the
// budget is passed.
template <typename List>
int Core::countTokensWithIncludes(const List& list, const QString& folder, int depth) {
    qint64 count = list.size();
    if (depth >= 32 || list.size() <= 1) return int(count);
    for (int i = 0; i + 1 < int(list.size()); ++i) {
        // A READ is counted wherever the word is followed by a string, even in a part of the text
        // that is not assembled.
        if (!isWord(list[i], "read") || list[i + 1].kind != String) continue;
        const QString& name = list[i + 1].text;
        QString path;
        if (QFileInfo(name).isAbsolute()) {
            path = name;
        } else {
            const QString dir = list[i].file.isEmpty() ? folder : QFileInfo(list[i].file).absolutePath();
            path = QDir(dir).filePath(name);
            if (!QFileInfo::exists(path) && !baseDir.isEmpty()) path = QDir(baseDir).filePath(name);
        }
        path = cleanIncludePath(path);
        // Counted once per file and depth, so a file that reads itself twice stays cheap.
        const QPair<QString, int> key(path, depth + 1);
        auto known = includeCounts.constFind(key);
        if (known == includeCounts.cend()) {
            const IncludeFile& inc = loadInclude(path);
            int n = 0;
            if (inc.status == IncludeFile::Ok) {
                // A shared copy: the cache may grow, and move its entries, during the count.
                const QList<Token> fileTokens = inc.tokens;
                // Its list plus the end-of-input token the lexer gave it.
                n = countTokensWithIncludes(fileTokens, QFileInfo(path).absolutePath(), depth + 1) + 1;
            }
            // The iterator is taken anew from the insertion, since the recursion may have added
            // entries and made the earlier one invalid.
            known = includeCounts.insert(key, n);
        }
        count += known.value();
        // Stopping at the budget bounds the work and keeps the total within an int.
        if (count > budget.tokens) return budget.tokens;
    }
    return int(count);
}

// The template body is visible in this file alone, so callers elsewhere need this instance to
// link. The one for QList<Token> comes from the recursion.
template int Core::countTokensWithIncludes(const TokenList&, const QString&, int);
