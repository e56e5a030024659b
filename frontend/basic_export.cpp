/*
 * Turns a tokenised BASIC program in memory into readable text and saves it as UTF-8.
 * copyWritableMemory takes a snapshot under the machine lock, and all decoding works on such a
 * copy, so the machine needn't stop for it. basicListing walks the line records and has expandLine
 * turn each one's tokens into text, with helpers for names, reals and extended keywords. The
 * finished listing goes to writeBasicListing, with basicListingFileName supplying a suffix where
 * needed.
 */
#include "frontend/basic_export.h"

#include "core/bus.h"
#include "core/files/write_file_qt.h"
#include "core/run/machine_lock.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Keywords 0x80-0xFE; the three unused values print as markers.
const char* const keywords[0x7F] = {
    "AFTER",   "AUTO",     "BORDER",    "CALL",     "CAT",
    "CHAIN",   "CLEAR",    "CLG", // 80
    "CLOSEIN", "CLOSEOUT", "CLS",       "CONT",     "DATA",
    "DEF",     "DEFINT",   "DEFREAL", // 88
    "DEFSTR",  "DEG",      "DELETE",    "DIM",      "DRAW",
    "DRAWR",   "EDIT",     "ELSE", // 90
    "END",     "ENT",      "ENV",       "ERASE",    "ERROR",
    "EVERY",   "FOR",      "GOSUB", // 98
    "GOTO",    "IF",       "INK",       "INPUT",    "KEY",
    "LET",     "LINE",     "LIST", // A0
    "LOAD",    "LOCATE",   "MEMORY",    "MERGE",    "MID$",
    "MODE",    "MOVE",     "MOVER", // A8
    "NEXT",    "NEW",      "ON",        "ON BREAK", "ON ERROR GOTO",
    "ON SQ",   "OPENIN",   "OPENOUT", // B0
    "ORIGIN",  "OUT",      "PAPER",     "PEN",      "PLOT",
    "PLOTR",   "POKE",     "PRINT", // B8
    "'",       "RAD",      "RANDOMIZE", "READ",     "RELEASE",
    "REM",     "RENUM",    "RESTORE", // C0
    "RESUME",  "RETURN",   "RUN",       "SAVE",     "SOUND",
    "SPEED",   "STOP",     "SYMBOL", // C8
    "TAG",     "TAGOFF",   "TROFF",     "TRON",     "WAIT",
    "WEND",    "WHILE",    "WIDTH", // D0
    "WINDOW",  "WRITE",    "ZONE",      "DI",       "EI",
    "FILL",    "GRAPHICS", "MASK", // D8
    "FRAME",   "CURSOR",   "?E2?",      "ERL",      "FN",
    "SPC",     "STEP",     "SWAP", // E0
    "?E8?",    "?E9?",     "TAB",       "THEN",     "TO",
    "USING",   ">",        "=", // E8
    ">=",      "<",        "<>",        "<=",       "+",
    "-",       "*",        "/", // F0
    "^",       "\\",       "AND",       "MOD",      "OR",
    "XOR",     "NOT", // F8
};

// Functions after 0xFF, in three runs.
const char* const functions00[0x1E] = {
    "ABS",   "ASC", "ATN",    "CHR$", "CINT", "COS",  "CREAL", "EXP",    "FIX",    "FRE",
    "INKEY", "INP", "INT",    "JOY",  "LEN",  "LOG",  "LOG10", "LOWER$", "PEEK",   "REMAIN",
    "SGN",   "SIN", "SPACE$", "SQ",   "SQR",  "STR$", "TAN",   "UNT",    "UPPER$", "VAL",
};
// The sizes of the function tables match the ranges tested in extendedKeyword; change them
// together.
const char* const functions40[0x0A] = {"EOF", "ERR", "HIMEM", "INKEY$", "PI", "RND", "TIME", "XPOS", "YPOS", "DERR"};
const char* const functions71[0x0F] = {
    "BIN$",   "DEC$",  "HEX$",    "INSTR", "LEFT$", "MAX",      "MIN",  "POS",
    "RIGHT$", "ROUND", "STRING$", "TEST",  "TESTR", "COPYCHR$", "VPOS",
};

constexpr uint8_t tokenSeparator = 0x01, tokenElse = 0x97, tokenApostrophe = 0xC0, tokenRem = 0xC5, tokenData = 0x8C;
constexpr int maxLineBytes = 1023;
constexpr int programEnd = 0xB000; // no line may reach past the start of the firmware's area

QChar latin1(uint8_t b) { return QChar(char16_t(b)); }

// Addresses wrap at 64K, so a bad pointer can't read outside the image. Words are low byte first:
// 34 12 reads as 0x1234. The image is held by reference and must outlive the reader.
struct Reader {
    const MemoryImage& memory;
    uint8_t byte(int a) const { return memory[a & 0xFFFF]; }
    int word(int a) const { return byte(a) | byte(a + 1) << 8; }
};

QString marker(const char* format, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return QString::fromLatin1(text);
}

// Each run is indexed from its first code: 0x43 gives entry 3, INKEY$. A code outside the runs
// stays visible as a marker, such as ?FF20?.
QString extendedKeyword(uint8_t t) {
    if (t <= 0x1D) return QString::fromLatin1(functions00[t]);
    if (t >= 0x40 && t <= 0x49) return QString::fromLatin1(functions40[t - 0x40]);
    if (t >= 0x71 && t <= 0x7F) return QString::fromLatin1(functions71[t - 0x71]);
    return marker("?FF%02X?", t);
}

// A 5-byte real: four mantissa bytes, low first, bit 7 of the last the sign, then the
// exponent biased by 128. Shown as BASIC's LIST shows it: 9 significant digits, in fixed
// notation while every digit lies between the 10^8 and the 10^-9 place (100000000, 0.0001,
// 0.000000015), else as a mantissa and a two-digit exponent (1E+09, 1.23456789E-05).
QString realText(const Reader& r, int q) {
    const uint8_t m0 = r.byte(q), m1 = r.byte(q + 1), m2 = r.byte(q + 2), m3 = r.byte(q + 3), e = r.byte(q + 4);
    // A zero exponent byte means zero, whatever the mantissa holds.
    if (e == 0) return QStringLiteral("0");
    // The top mantissa bit is always 1, so its place stores the sign; it is put back here and the
    // sign is added to the text later. Bytes 00 00 00 00 81 give 2^31 scaled by 2^-31, which is 1.
    const uint32_t mantissa = uint32_t(m3 | 0x80) << 24 | uint32_t(m2) << 16 | uint32_t(m1) << 8 | m0;
    const double value = std::ldexp(double(mantissa), int(e) - 128 - 32);

    char scientific[32];
    std::snprintf(scientific, sizeof scientific, "%.8e", value);
    int exponent = std::atoi(std::strchr(scientific, 'e') + 1);
    // The digits as the firmware finds them: the value scaled to nine integer digits with its
    // own 32-bit mantissa rounding the product, then rounded half up. So 12345678.949 lists
    // as 12345679, 1.0000000047 as 1. A model fitted to what the 6128 lists, not its code.
    long double scaled = value * std::pow(10.0L, 8 - exponent);
    // Shifts the product so that its integer part has exactly 32 bits, rounds off the rest and
    // shifts back. For the value 1 the product is 10^8, its binary exponent 26 and the shift 5.
    const int binaryExponent = std::ilogb(scaled);
    scaled = std::ldexp(std::nearbyint(std::ldexp(scaled, 31 - binaryExponent)), binaryExponent - 31);
    auto whole = static_cast<uint64_t>(std::floor(scaled + 0.5L));
    // Rounding up can yield a tenth digit: 1000000000 becomes 100000000 with the exponent one
    // higher.
    if (whole >= 1000000000) {
        whole = (whole + 5) / 10;
        ++exponent;
    }
    std::string digits = std::to_string(whole);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // The places needed after the point. Digits 15 with exponent -8 need 9, so 0.000000015 stays
    // fixed; digits 1 with exponent 2 give -2, meaning two zeros to append.
    const int decimals = int(digits.size()) - 1 - exponent;

    std::string text = m3 & 0x80 ? "-" : "";
    if (exponent > 8 || decimals > 9) {
        char exponentText[16];
        std::snprintf(exponentText, sizeof exponentText, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        text += digits.substr(0, 1);
        if (digits.size() > 1) text += "." + digits.substr(1);
        text += exponentText;
    } else if (exponent < 0) {
        text += "0." + std::string(size_t(-exponent - 1), '0') + digits;
    } else if (decimals <= 0) {
        text += digits + std::string(size_t(-decimals), '0');
    } else {
        // The point goes after exponent + 1 digits: 125 with exponent 1 becomes 12.5.
        text += digits.substr(0, size_t(exponent) + 1) + "." + digits.substr(size_t(exponent) + 1);
    }
    return QString::fromLatin1(text);
}

// Appends the bytes from q up to (not including) the first byte below stopBelow, or the
// line's end; each byte is the character of its code. Returns the position reached.
int copyRaw(const Reader& r, int q, int end, uint8_t stopBelow, QString& out) {
    for (; q < end && r.byte(q) >= stopBelow; ++q) out += latin1(r.byte(q));
    return q;
}

// Expands the tokens of one line, from q to end, into out.
void expandLine(const Reader& r, int q, int end, QString& out) {
    // Each branch moves q past one token and its operands. The tests mostly climb through the
    // codes, so a branch with only an upper bound relies on those before it; keep their order.
    while (q < end) {
        const uint8_t t = r.byte(q);
        if (t == 0x00) return;
        if (t == tokenSeparator) {
            const uint8_t next = r.byte(q + 1);
            // A separator before ELSE or an apostrophe is stored but not listed: 01 BF gives
            // ":PRINT", while 01 97 gives just "ELSE".
            if (next != tokenElse && next != tokenApostrophe) out += u':';
            q += 1;
        } else if (t <= 0x04 || (t >= 0x0B && t <= 0x0D)) {
            // Two bytes lie between the token and the name. readBit7String leaves name just past
            // the last letter, where the next token starts.
            int name = q + 3;
            out += readBit7String(r.memory, name);
            // Tokens 2, 3 and 4 add %, $ and !; 0x0B to 0x0D add no suffix.
            if (t <= 0x04) out += QChar::fromLatin1("%$!"[t - 2]);
            q = name;
        } else if (t <= 0x0A) {
            out += marker("?%02X?", t);
            q += 1;
        } else if (t <= 0x18) {
            // Small constants sit in the token itself: 0x0E is 0 and 0x18 is 10.
            out += QString::number(t - 0x0E);
            q += 1;
        } else if (t == 0x19) {
            out += QString::number(r.byte(q + 1));
            q += 2;
        } else if (t == 0x1A || t == 0x1E) {
            out += QString::number(r.word(q + 1));
            q += 3;
        } else if (t == 0x1B) {
            out += QStringLiteral("&X") + QString::number(r.word(q + 1), 2);
            q += 3;
        } else if (t == 0x1C) {
            out += u'&';
            out += QString::number(r.word(q + 1), 16).toUpper();
            q += 3;
        } else if (t == 0x1D) {
            // From that pointer the line's length is at +1 and its number at +3. For a line at
            // 0x0200 the token holds 0x01FF, and the number is read from 0x0202.
            out += QString::number(r.word(r.word(q + 1) + 3)); // the pointer is to the byte before the line
            q += 3;
        } else if (t == 0x1F) {
            out += realText(r, q + 1);
            q += 6;
        } else if (t == '"') {
            out += u'"';
            // Inside quotes bytes are text, not tokens. The closing quote is copied and ends the
            // loop; a string without one runs to the line's end and gets none added.
            for (++q; q < end && r.byte(q) != 0; ++q) {
                out += latin1(r.byte(q));
                if (r.byte(q) == '"') {
                    ++q;
                    break;
                }
            }
        } else if (t <= 0x7B) {
            out += latin1(t);
            q += 1;
        } else if (t == 0x7C) {
            // One byte between the bar and the name is skipped.
            int name = q + 2;
            out += u'|';
            out += readBit7String(r.memory, name);
            q = name;
        } else if (t <= 0x7F) {
            out += marker("?%02X?", t);
            q += 1;
        } else if (t == 0xFF) {
            out += extendedKeyword(r.byte(q + 1));
            q += 2;
        } else {
            // 0xFF was taken above, so the index is at most 0x7E, the table's last entry.
            out += QString::fromLatin1(keywords[t - 0x80]);
            q += 1;
            // The rest of the line is comment text, so bytes that look like tokens are copied as
            // characters.
            if (t == tokenRem || t == tokenApostrophe) {
                copyRaw(r, q, end, 1, out);
                return;
            }
            // Stopping below 2 leaves a separator to the main loop, which lists it as a colon and
            // goes on expanding the statement after it.
            if (t == tokenData) q = copyRaw(r, q, end, 2, out);
        }
    }
}

} // namespace

MemoryImage copyWritableMemory() {
    MemoryImage memory;
    // Held across all four copies, so the 16K blocks belong to the same moment. Block 2 lands at
    // 0x8000 in the image.
    MachineLock lock;
    for (int bank = 0; bank < 4; ++bank) std::memcpy(memory.data() + bank * 0x4000, writeMap[bank], 0x4000);
    return memory;
}

// Bit 7 marks the last character: 41 C2 reads as "AB" and moves position on by 2. The limit of 40
// ends the read where no such mark turns up.
QString readBit7String(const MemoryImage& memory, int& position) {
    QString text;
    for (int n = 0; n < 40; ++n) {
        const uint8_t b = memory[position & 0xFFFF];
        ++position;
        text += latin1(b & 0x7F);
        if (b & 0x80) break;
    }
    return text;
}

QString basicListing(const MemoryImage& memory) {
    const Reader r{memory};
    QString listing;
    int p = basicProgramStart;
    for (int lines = 0; lines < basicMaxLines; ++lines) {
        const int length = r.word(p);
        if (length == 0) break;
        // The length covers the two header words and at least one more byte, hence the minimum of
        // 5. One bad record discards the whole listing, so an empty result means either no program
        // or a damaged one.
        if (length < 5 || length > maxLineBytes || p + length > programEnd) return {};
        listing += QString::number(r.word(p + 2)) + u' ';
        // The tokens start after the length and number words: a record of 10 bytes has them in p +
        // 4 to p + 9.
        expandLine(r, p + 4, p + length, listing);
        listing += u'\n';
        p += length;
    }
    return listing;
}

// Only these two suffixes count, in either case: GAME.BAS stays, while game.v2 becomes
// game.v2.bas.
QString basicListingFileName(const QString& chosen) {
    if (chosen.endsWith(QLatin1String(".bas"), Qt::CaseInsensitive) ||
        chosen.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive))
        return chosen;
    return chosen + QLatin1String(".bas");
}

// Characters above 0x7F take two bytes in the file. error may be null; otherwise it is overwritten
// on success too, so test the return value and not the text.
bool writeBasicListing(const QString& path, const QString& listing, QString* error) {
    const FileWriteResult written = writeWholeFile(path, listing.toUtf8());
    if (error) *error = writeMessage(written);
    return written.ok();
}
