// Reads a screenshot of the running application: finds the emulated screen (the blue
// paper of the colour monitor) and looks for texts drawn in the firmware's own character
// set, taken from the OS image. The screen widget shows 768 frame columns at 1:1 and 272
// lines doubled, so a mode 1 character cell is 16 x 16 pixels on the screenshot.
//
//   frontend_screen_text SHOT.png OS.rom TEXT...   exit 0 when every text is found
//   frontend_screen_text SHOT.png OS.rom --rows ANCHOR
//       prints every character row on the grid of ANCHOR ('?' for a cell that matches no
//       character), exit 0 when ANCHOR is found
#include <QFile>
#include <QImage>

#include <cstdio>
#include <vector>

namespace {

bool isPaper(QRgb c) { return qBlue(c) > 100 && qRed(c) < 60 && qGreen(c) < 60; }
bool isInk(QRgb c) { return (qRed(c) + qGreen(c)) / 2 > qBlue(c) + 64; }

struct Screen {
    QRect area;
    std::vector<uint8_t> ink; // one per pixel of area
    bool at(int x, int y) const { return ink[size_t(y) * area.width() + x]; }
};

bool findText(const Screen& s, const QByteArray& charset, const QByteArray& text, QPoint& where) {
    constexpr int cell = 16;
    const int w = cell * int(text.size());
    const int tolerance = w * cell / 50; // the smoothing blurs a few pixels
    for (int oy = 0; oy + cell <= s.area.height(); ++oy)
        for (int ox = 0; ox + w <= s.area.width(); ++ox) {
            int wrong = 0;
            for (int k = 0; k < text.size() && wrong <= tolerance; ++k) {
                const auto* glyph = reinterpret_cast<const uint8_t*>(charset.constData()) + uint8_t(text[k]) * 8;
                for (int y = 0; y < cell && wrong <= tolerance; ++y)
                    for (int x = 0; x < cell; ++x) {
                        const bool want = glyph[y / 2] & (0x80 >> (x / 2));
                        wrong += want != s.at(ox + k * cell + x, oy + y);
                    }
            }
            if (wrong <= tolerance) {
                where = QPoint(ox, oy);
                return true;
            }
        }
    return false;
}

// The character in the cell at (ox, oy), normal or inverse (the cursor); '?' for none.
char cellAt(const Screen& s, const QByteArray& charset, int ox, int oy) {
    constexpr int cell = 16, tolerance = cell * cell / 50;
    for (int c = 32; c < 256; ++c) {
        const auto* glyph = reinterpret_cast<const uint8_t*>(charset.constData()) + c * 8;
        int wrong = 0, inverse = 0;
        for (int y = 0; y < cell; ++y)
            for (int x = 0; x < cell; ++x) {
                const bool want = glyph[y / 2] & (0x80 >> (x / 2));
                const bool ink = s.at(ox + x, oy + y);
                wrong += want != ink;
                inverse += want == ink;
            }
        if (wrong <= tolerance || inverse <= tolerance) return c < 127 ? char(c) : '?';
    }
    return '?';
}

int printRows(const Screen& s, const QByteArray& charset, const QByteArray& anchor) {
    QPoint where;
    if (!findText(s, charset, anchor, where)) {
        std::printf("\"%s\": NOT FOUND\n", anchor.constData());
        return 1;
    }
    for (int oy = where.y() % 16; oy + 16 <= s.area.height(); oy += 16) {
        QByteArray row;
        for (int ox = where.x() % 16; ox + 16 <= s.area.width(); ox += 16) row += cellAt(s, charset, ox, oy);
        while (row.endsWith(' ')) row.chop(1);
        std::printf("%s\n", row.constData());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SHOT.png OS.rom TEXT...\n", argv[0]);
        return 2;
    }
    const QImage shot = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_RGB32);
    QFile rom(QString::fromLocal8Bit(argv[2]));
    if (shot.isNull() || !rom.open(QIODevice::ReadOnly) || rom.size() != 16384) {
        std::fprintf(stderr, "cannot read %s or %s\n", argv[1], argv[2]);
        return 2;
    }
    const QByteArray charset = rom.readAll().mid(0x3800); // the last 2 KB of the OS image

    QRect paper;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (isPaper(shot.pixel(x, y))) paper |= QRect(x, y, 1, 1);
    std::printf("screen area: %d,%d %dx%d\n", paper.x(), paper.y(), paper.width(), paper.height());
    if (paper.width() < 700 || paper.height() < 500) {
        std::printf("no blue paper of the emulated screen found\n");
        return 1;
    }
    Screen s{paper, std::vector<uint8_t>(size_t(paper.width()) * paper.height())};
    int paperPixels = 0, yellowPixels = 0;
    for (int y = 0; y < paper.height(); ++y)
        for (int x = 0; x < paper.width(); ++x) {
            const QRgb c = shot.pixel(paper.x() + x, paper.y() + y);
            s.ink[size_t(y) * paper.width() + x] = isInk(c);
            paperPixels += isPaper(c);
            yellowPixels += qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) < 80;
        }
    std::printf("paper %d, yellow %d of %d pixels\n", paperPixels, yellowPixels, paper.width() * paper.height());
    if (argc == 5 && QByteArray(argv[3]) == "--rows") return printRows(s, charset, QByteArray(argv[4]));
    int status = paperPixels * 10 >= paper.width() * paper.height() * 8 && yellowPixels > 500 ? 0 : 1;
    for (int i = 3; i < argc; ++i) {
        QPoint where;
        const bool found = findText(s, charset, QByteArray(argv[i]), where);
        std::printf("\"%s\": %s", argv[i], found ? "found" : "NOT FOUND\n");
        if (found) std::printf(" at cell %d,%d\n", where.x() / 16, where.y() / 16);
        status |= found ? 0 : 1;
    }
    return status;
}
