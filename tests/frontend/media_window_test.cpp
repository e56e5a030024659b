// The main window's media: the status bar's chips and buttons, what they show per slot,
// clicks, drops (as synthetic drag events), the insert dialogs, the ZIP chooser, warnings,
// and what Quit does with changed media. On the X display, with the machine running.
#include "frontend/mainwindow.h"

#include "core/cpu/z80.h"
#include "core/disc/fdc.h"
#include "core/io/keyboard.h"
#include "core/io/tape.h"
#include "core/memory/cartridge.h"
#include "core/memory/memory.h"
#include "core/run/emulator_thread.h"
#include "core/run/machine_lock.h"
#include "debugger/debugger.h"
#include "frontend/datafolder.h"
#include "frontend/settings.h"
#include "tests/disc/own_tmpfs.h"
#include "tests/frontend/gui_test_util.h"
#include "tests/frontend/media_test_support.h"
#include "tests/support/file_dialog_name.h"
#include "tests/support/screen_reader.h"
#include "tests/tape/tape_images.h"
#include "workbench/amsdos.h"
#include "workbench/assemblerwindow.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace {

bool samePicture(const QLabel* label, const QPixmap& picture) { return label->pixmap().toImage() == picture.toImage(); }

class MediaWindowTest : public GuiTest {
protected:
    // The workbench keeps its list of open files below the home folder.
    void SetUp() override {
        qputenv("HOME", home.path().toLocal8Bit());
        GuiTest::SetUp();
    }
    void TearDown() override {
        GuiTest::TearDown();
        for (DiscDrive& drive : fdc.drives) {
            drive.dirty = 0;
            drive.ejectImage();
            drive.writeProtected = 0;
        }
        tapeEject();
        replaceCartridgeImage(nullptr);
        cartridgeMode = false;
    }
    template <typename T = QWidget>
    T* part(const char* name) {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QWidget* driveChip(int drive) {
        return window->findChild<QWidget*>(drive ? "driveInsertZoneB" : "driveInsertZoneA")->parentWidget();
    }
    static void click(QWidget* w) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &press);
    }
    // A drag of urls onto widget: whether the enter was accepted, then (when asked) the drop.
    static bool dragEnter(QWidget* w, const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        enter.ignore();
        QCoreApplication::sendEvent(w, &enter);
        return enter.isAccepted();
    }
    // As a real drag does, the drop follows an enter; Qt hands it to the widget that
    // accepted the enter.
    static bool drop(QWidget* w, const QList<QUrl>& urls) {
        if (!dragEnter(w, urls)) return false;
        QMimeData data;
        data.setUrls(urls);
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        event.ignore();
        QCoreApplication::sendEvent(w, &event);
        return event.isAccepted();
    }
    QString file(const char* name) const { return files.filePath(QString::fromUtf8(name)); }
    QString disc(const char* name) {
        writeFile(file(name), bytesOf(blankDiscImage(true, 1, BlankDiscFormat::Data)));
        return file(name);
    }
    // A DATA disc with a file on it, put there through a drive of its own as a SAVE would.
    QString discWithAFile(const char* name) {
        const QString path = disc(name);
        DiscDrive drive;
        std::string why;
        EXPECT_TRUE(drive.loadImage(path.toStdString(), &why)) << why;
        QStringList messages;
        QString error;
        EXPECT_TRUE(
            writeAmsdosFile(drive, QStringLiteral("KEEP.BIN"), 0x4000, 0x4000, QByteArray(3000, 'k'), messages, error))
            << error.toStdString();
        drive.dirty = 1;
        EXPECT_TRUE(drive.ejectImage(&why)) << why;
        return path;
    }
    QString zip(const char* name, const QStringList& members) {
        QTemporaryDir src;
        for (const QString& m : members)
            writeFile(src.filePath(m), m.endsWith(QStringLiteral(".dsk"))
                                           ? bytesOf(blankDiscImage(true, 1, BlankDiscFormat::Data))
                                           : QByteArray("ZXTape!\x1A\x01\x14", 10));
        const QString command =
            QStringLiteral("cd '%1' && zip -q -r '%2' %3").arg(src.path(), file(name), members.join(u' '));
        EXPECT_EQ(std::system(command.toLocal8Bit().constData()), 0) << "the zip tool is needed";
        return file(name);
    }

    QTemporaryDir files;
};

TEST_F(MediaWindowTest, StatusBarLayoutAndStartState) {
    open();
    // The chips' row, and under it the line of the notes with the no-sound indicator at its end.
    EXPECT_EQ(window->statusBar()->height(), 63);
    EXPECT_EQ(part("statusNote")->geometry(), QRect(3, 45, 693, 16));
    EXPECT_EQ(part("soundIndicator")->geometry(), QRect(701, 45, 64, 16));
    const struct {
        const char* name;
        QRect geometry;
    } chips[] = {
        {"tapeChip", {3, 2, 186, 40}},
        {"cartChip", {576, 2, 149, 40}},
    };
    for (const auto& chip : chips) EXPECT_EQ(part(chip.name)->geometry(), chip.geometry) << chip.name;
    EXPECT_EQ(driveChip(0)->geometry(), QRect(194, 2, 186, 40));
    EXPECT_EQ(driveChip(1)->geometry(), QRect(385, 2, 186, 40));
    EXPECT_EQ(driveChip(0)->objectName(), "driveChip");
    EXPECT_EQ(part("pauseButton")->geometry(), QRect(730, 2, 35, 19));
    EXPECT_EQ(part("resetButton")->geometry(), QRect(730, 23, 35, 19));
    for (const char* hidden : {"tapeNameLabel", "driveNameLabelA", "driveNameLabelB", "cartNameLabel",
                               "tapeDropHighlight", "driveDropHighlightA", "cartDropHighlight"})
        EXPECT_FALSE(part(hidden)->isVisible()) << hidden;
    EXPECT_TRUE(part("tapeLampCover")->isVisible());
    EXPECT_EQ(part("tapeProgressBar")->width(), 0);
    EXPECT_EQ(part("tapeRewindZone")->toolTip(), "Rewind");
    EXPECT_EQ(part("tapeInsertZone")->toolTip(), "Insert / remove tape");
    EXPECT_EQ(part("driveInsertZoneB")->toolTip(), "Insert / remove disc");
    EXPECT_TRUE(samePicture(part<QLabel>("drivePictureLabelA"), QPixmap(":/images/drive_empty.png")));
    EXPECT_TRUE(samePicture(part<QLabel>("cartPictureLabel"), QPixmap(":/images/cartridge_empty.png")));
    EXPECT_TRUE(samePicture(part<QLabel>("driveLedLabelA"), QIcon(":/images/led_off.png").pixmap(14, 6)));

    // PAUSE mirrors the action whoever changes it; RESET triggers the Reset action.
    auto* pause = part<QPushButton>("pauseButton");
    int pauseTriggered = 0, resetTriggered = 0;
    QObject::connect(ui().actionPause_game, &QAction::triggered, [&] { ++pauseTriggered; });
    QObject::connect(ui().actionReset, &QAction::triggered, [&] { ++resetTriggered; });
    ui().actionPause_game->setChecked(true);
    EXPECT_TRUE(pause->isChecked());
    pause->click();
    EXPECT_EQ(pauseTriggered, 1);
    EXPECT_FALSE(ui().actionPause_game->isChecked());
    EXPECT_FALSE(pause->isChecked());
    part<QPushButton>("resetButton")->click();
    EXPECT_EQ(resetTriggered, 1);
    EXPECT_EQ(pause->focusPolicy(), Qt::NoFocus);
}

TEST_F(MediaWindowTest, ChipsShowWhatEachSlotHolds) {
    open();
    MediaController* media = window->media();
    const QString plain = disc("Game.V2.dsk");
    const QString archive = zip("pack.zip", {QStringLiteral("sub/Other.dsk")});
    writeFile(file("Cart.cpr"), QByteArray(64, 1));
    writeFile(file("Tape.cdt"), bytesOf(CdtImage().tone(3500, 10).bytes()));
    const QString longName = disc("A game whose name is far too long for the chip.dsk");

    ASSERT_TRUE(media->insertDiskA(plain, {}));
    ASSERT_TRUE(media->insertDiskB(archive, QStringLiteral("sub/Other.dsk")));
    ASSERT_TRUE(media->insertCartridge(file("Cart.cpr"), {}));
    ASSERT_TRUE(media->insertTape(file("Tape.cdt"), {}));
    EXPECT_EQ(part<QLabel>("driveNameLabelA")->text(), "Game.V2");
    EXPECT_TRUE(part("driveNameLabelA")->isVisible());
    EXPECT_EQ(driveChip(0)->toolTip(), plain);
    EXPECT_EQ(part<QLabel>("driveNameLabelB")->text(), "Other");
    EXPECT_EQ(driveChip(1)->toolTip(), QStringLiteral("sub/Other.dsk — ") + archive);
    EXPECT_TRUE(samePicture(part<QLabel>("drivePictureLabelA"), QPixmap(":/images/drive_disc.png")));
    EXPECT_TRUE(samePicture(part<QLabel>("cartPictureLabel"), QPixmap(":/images/cartridge_full.png")));
    EXPECT_EQ(part<QLabel>("cartNameLabel")->text(), "Cart");
    EXPECT_EQ(part<QLabel>("tapeNameLabel")->text(), "Tape");
    EXPECT_EQ(part("tapeChip")->toolTip(), file("Tape.cdt"));

    ASSERT_TRUE(media->insertDiskA(longName, {}));
    const QString shown = part<QLabel>("driveNameLabelA")->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("A game"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(part<QLabel>("driveNameLabelA")->fontMetrics().horizontalAdvance(shown), 121);
    EXPECT_EQ(driveChip(0)->toolTip(), longName);

    media->ejectDiskB();
    media->ejectCartridge();
    media->ejectTape();
    EXPECT_FALSE(part("driveNameLabelB")->isVisible());
    EXPECT_TRUE(samePicture(part<QLabel>("drivePictureLabelB"), QPixmap(":/images/drive_empty.png")));
    EXPECT_TRUE(samePicture(part<QLabel>("cartPictureLabel"), QPixmap(":/images/cartridge_empty.png")));
    EXPECT_EQ(driveChip(1)->toolTip(), "");
    EXPECT_FALSE(part("tapeNameLabel")->isVisible());
}

TEST_F(MediaWindowTest, DropsOnTheChips) {
    open();
    const QString upper = disc("GAME.DSK");
    const QString other = disc("other.dsk");
    writeFile(file("x.cdt"), bytesOf(CdtImage().tone(3500, 10).bytes()));
    writeFile(file("short.dsk"), QByteArray(200, 'x'));
    QWidget* driveA = driveChip(0);
    QWidget* driveB = driveChip(1);
    QWidget* highlightB = part("driveDropHighlightB");

    const struct {
        const char* name;
        QWidget* chip;
        QList<QUrl> urls;
        bool accepted;
    } rows[] = {
        {"TapeOnADrive", driveA, {QUrl::fromLocalFile(file("x.cdt"))}, false},
        {"RemoteOnly", driveA, {QUrl("http://example.com/a.dsk")}, false},
        {"NoUrls", driveA, {}, false},
        {"UpperCaseDiscOnB",
         driveB,
         {QUrl("http://example.com/a.dsk"), QUrl::fromLocalFile(upper), QUrl::fromLocalFile(other)},
         true},
        {"TapeOnTheTapeChip", part("tapeChip"), {QUrl::fromLocalFile(file("x.cdt"))}, true},
        {"DiscOnTheCartridge", part("cartChip"), {QUrl::fromLocalFile(upper)}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(dragEnter(row.chip, row.urls), row.accepted);
        const QString highlight = row.chip == part("tapeChip")   ? "tapeDropHighlight"
                                  : row.chip == part("cartChip") ? "cartDropHighlight"
                                  : row.chip == driveA           ? "driveDropHighlightA"
                                                                 : "driveDropHighlightB";
        EXPECT_EQ(window->findChild<QWidget*>(highlight)->isVisible(), row.accepted);
        if (row.accepted) {
            EXPECT_TRUE(drop(row.chip, row.urls));
        }
        EXPECT_FALSE(window->findChild<QWidget*>(highlight)->isVisible());
    }
    EXPECT_EQ(window->media()->diskBPath, upper);
    EXPECT_EQ(window->media()->tapePath, file("x.cdt"));
    EXPECT_TRUE(window->media()->diskAPath.isEmpty());

    ASSERT_TRUE(dragEnter(driveB, {QUrl::fromLocalFile(other)}));
    EXPECT_TRUE(highlightB->isVisible());
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(driveB, &leave);
    EXPECT_FALSE(highlightB->isVisible());

    // A "disc" of 200 bytes: a warning, and drive A stays empty, so a click asks for a file.
    QString warning;
    onDialogs({answer(QStringLiteral("OK"), &warning)});
    EXPECT_TRUE(drop(driveA, {QUrl::fromLocalFile(file("short.dsk"))}));
    EXPECT_EQ(warning, QStringLiteral("Load disc|Could not load %1.").arg(file("short.dsk")));
    EXPECT_FALSE(part("driveNameLabelA")->isVisible());
    QString title;
    onDialogs({dismiss(&title)});
    click(part("driveInsertZoneA"));
    EXPECT_EQ(title, "Load disc");
}

TEST_F(MediaWindowTest, ClickZonesOpenTheSlotsDialogsInTheirFolders) {
    open();
    const QString pick = disc("picked/one.dsk");
    struct Dialog {
        QString title, folder;
        QStringList filters;
    };
    auto openedBy = [&](QWidget* zone, const QString& choose = {}) {
        Dialog seen;
        onDialogs({[&seen, choose](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            seen = {dialog->windowTitle(), dialog->directory().absolutePath(), dialog->nameFilters()};
            if (choose.isEmpty()) {
                dialog->reject();
            } else {
                typeFileName(dialog, choose);
                QMetaObject::invokeMethod(dialog, "accept");
            }
        }});
        click(zone);
        return seen;
    };
    const QString data = dataFolderPath();
    Dialog d = openedBy(part("tapeInsertZone"));
    EXPECT_EQ(d.title, "Load tape");
    EXPECT_EQ(d.folder, data + "/CDT");
    EXPECT_EQ(d.filters, QStringList({"Tape Files (*.cdt *.wav *.zip)"}));
    d = openedBy(part("cartChip"));
    EXPECT_EQ(d.title, "Load Cartridge");
    EXPECT_EQ(d.folder, data + "/CPR");
    EXPECT_EQ(d.filters, QStringList({"Cartridge Files (*.cpr *.bin *.zip *.CPR *.BIN *.ZIP)"}));
    d = openedBy(part("driveInsertZoneA"), pick);
    EXPECT_EQ(d.title, "Load disc");
    EXPECT_EQ(d.folder, data + "/DSK");
    EXPECT_EQ(d.filters, QStringList({"DSK Files (*.dsk *.zip)"}));
    EXPECT_EQ(window->media()->diskAPath, pick);
    // Both drives share one folder.
    d = openedBy(part("driveInsertZoneB"));
    EXPECT_EQ(d.folder, QFileInfo(pick).absolutePath());
    // With a medium in, the zone (the whole chip for the cartridge) ejects; the next click
    // asks for a file again.
    writeFile(file("c.bin"), QByteArray(16, 'c'));
    writeFile(file("t.cdt"), bytesOf(CdtImage().tone(3500, 10).bytes()));
    ASSERT_TRUE(window->media()->insertCartridge(file("c.bin"), {}));
    ASSERT_TRUE(window->media()->insertTape(file("t.cdt"), {}));
    for (const char* zone : {"driveInsertZoneA", "cartChip", "tapeInsertZone"}) {
        SCOPED_TRACE(zone);
        click(part(zone));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    EXPECT_TRUE(window->media()->diskAPath.isEmpty());
    EXPECT_TRUE(window->media()->tapePath.isEmpty());
    EXPECT_TRUE(window->media()->cartridgePath.isEmpty());
    EXPECT_FALSE(cartridgeMode);
    EXPECT_EQ(openedBy(part("cartChip")).title, "Load Cartridge");
}

// Without sound, notes and the no-sound indicator lie over no control: the chips show whole,
// and a click does what is shown where it is made. Over the note it does nothing; on drive A's
// eject it takes the disc out.
TEST_F(MediaWindowTest, WithoutSoundTheChipsShowAndTakeOnlyTheClicksMadeOnThem) {
    const NoSoundServer noServer;
    open();
    if (window->soundOutput()->hasStream()) GTEST_SKIP() << "a sound device is there";
    const QString discA = disc("a.dsk"), discB = disc("b.dsk");
    ASSERT_TRUE(window->media()->insertDiskA(discA, {}));
    ASSERT_TRUE(window->media()->insertDiskB(discB, {}));
    auto* note = part<QLabel>("statusNote");
    ASSERT_TRUE(note->isVisible()) << "the no-sound note";
    auto inWindow = [&](QWidget* w) { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); };
    QWidget* const controls[] = {part("tapeChip"), driveChip(0),        driveChip(1),
                                 part("cartChip"), part("pauseButton"), part("resetButton")};
    for (QWidget* control : controls) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_TRUE(control->isVisible());
        EXPECT_FALSE(inWindow(control).intersects(inWindow(note)));
    }

    // A press and release where Qt would deliver them: to the topmost widget there that takes
    // the mouse. Any dialog a click opens is counted and closed.
    auto clickAt = [&](QPoint at) {
        QWidget* target = window->childAt(at);
        if (!target) target = window.get();
        const QPointF local = target->mapFrom(window.get(), at);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, local, target->mapToGlobal(local), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &event);
        }
    };
    int dialogs = 0;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()); dialog && dialog->isVisible()) {
            ++dialogs;
            dialog->reject();
        }
    });
    closer.start(10);
    const QRect noteArea = inWindow(note);
    for (int y = noteArea.top() + 1; y < noteArea.bottom(); y += 5)
        for (int x = noteArea.left() + 1; x < noteArea.right(); x += 5) clickAt(QPoint(x, y));
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(window->media()->diskAPath.toStdString(), discA.toStdString());
    EXPECT_EQ(window->media()->diskBPath.toStdString(), discB.toStdString());
    clickAt(inWindow(part("driveInsertZoneA")).center());
    EXPECT_TRUE(window->media()->diskAPath.isEmpty());
    EXPECT_EQ(window->media()->diskBPath.toStdString(), discB.toStdString());
    EXPECT_EQ(dialogs, 0);

    // The indicator beside them says why there is no sound.
    auto* indicator = window->findChild<QLabel*>("soundIndicator");
    ASSERT_NE(indicator, nullptr);
    EXPECT_TRUE(indicator->isVisible());
    EXPECT_EQ(indicator->toolTip().toStdString(), window->soundOutput()->failure().toStdString());
    for (QWidget* control : controls) EXPECT_FALSE(inWindow(control).intersects(inWindow(indicator)));
}

TEST_F(MediaWindowTest, FailedInsertsWarnWithTheSlotsTitleAndKeepTheSlot) {
    open();
    MediaController* media = window->media();
    writeFile(file("good.cdt"), bytesOf(CdtImage().tone(3500, 10).bytes()));
    writeFile(file("bad.cdt"), QByteArray("ZXTape?\x1A\x01\x14", 10));
    writeFile(file("good.bin"), QByteArray(16, 'g'));
    writeFile(file("big.bin"), QByteArray((1 << 20) + 1, 'b'));
    writeFile(file("short.dsk"), QByteArray(200, 'x'));
    // A member larger than any disc the drive takes, refused while it is inflated.
    writeFile(file("src/big.dsk"), QByteArray(14 << 20, 0));
    const QString command = QStringLiteral("cd '%1' && zip -q '%2' big.dsk").arg(file("src"), file("big.zip"));
    ASSERT_EQ(std::system(command.toLocal8Bit().constData()), 0) << "the zip tool is needed";
    ASSERT_TRUE(media->insertTape(file("good.cdt"), {}));
    ASSERT_TRUE(media->insertCartridge(file("good.bin"), {}));
    ASSERT_TRUE(media->insertDiskA(disc("good.dsk"), {}));
    ASSERT_TRUE(media->insertDiskB(disc("other.dsk"), {}));

    const struct {
        const char* name;
        QAction* action;
        QString pick, shown, title;
        const QString& slotPath;
    } rows[] = {
        {"Tape", ui().actionInsert_tape, file("bad.cdt"), file("bad.cdt"), "Load tape", media->tapePath},
        {"Cartridge", ui().actionInsert_cartridge, file("big.bin"), file("big.bin"), "Load Cartridge",
         media->cartridgePath},
        {"DiscA", ui().actionInsert_disk, file("short.dsk"), file("short.dsk"), "Load disc", media->diskAPath},
        {"ArchiveDiscB", ui().actionInsert_disk_2, file("big.zip"), "big.dsk — " + file("big.zip"), "Load disc",
         media->diskBPath},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString before = row.slotPath;
        QString warning;
        onDialogs({pick(row.pick), answer(QStringLiteral("OK"), &warning)});
        row.action->trigger();
        EXPECT_EQ(warning, row.title + "|" + QStringLiteral("Could not load %1.").arg(row.shown));
        EXPECT_EQ(row.slotPath, before);
    }
    EXPECT_EQ(tape.mode, 3);
    EXPECT_EQ(cartridgeRom[0], 'g');
    EXPECT_TRUE(cartridgeMode);
    EXPECT_EQ(part<QLabel>("driveNameLabelA")->text(), "good");
    EXPECT_EQ(part<QLabel>("driveNameLabelB")->text(), "other");
}

// A file without the CPR header is taken as a raw image. A .bin is one; any other file may be
// no cartridge at all, and the status bar says so.
TEST_F(MediaWindowTest, ACartridgeWithoutItsHeaderIsLoadedRawWithANote) {
    open();
    const std::unique_ptr<uint8_t[]> zeros(new uint8_t[cartridgeBytes]());
    writeFile(file("real.cpr"), bytesOf(cartridgeFile(zeros.get(), CartridgeFormat::Cpr)));
    writeFile(file("random.cpr"), QByteArray(3000, 'r'));
    writeFile(file("dump.bin"), QByteArray(16384, 'd'));
    const QString carts = zip("carts.zip", {"inside.cpr"});
    const struct {
        const char* name;
        QString pick;
        const char* note;
    } rows[] = {
        {"Cpr", file("real.cpr"), ""},
        {"RandomCpr", file("random.cpr"), "random.cpr has no cartridge header: it was loaded as a raw image."},
        {"RawBin", file("dump.bin"), ""},
        {"RandomCprInAnArchive", carts, "inside.cpr has no cartridge header: it was loaded as a raw image."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        window->statusBar()->clearMessage();
        onDialogs({pick(row.pick)});
        ui().actionInsert_cartridge->trigger();
        EXPECT_EQ(window->media()->cartridgePath, row.pick);
        EXPECT_TRUE(cartridgeMode);
        // Without a note the bar may show the no-sound one.
        const QString shown = window->statusBar()->currentMessage();
        if (*row.note)
            EXPECT_EQ(shown, row.note);
        else
            EXPECT_FALSE(shown.contains("cartridge header")) << shown.toStdString();
    }
}

TEST_F(MediaWindowTest, BlankMediaDialogs) {
    open();
    // Cancelling the options writes nothing, but the folder of the name is kept.
    QDir().mkpath(file("blanks"));
    QString options;
    onDialogs({pick(file("blanks/cancelled")), dismiss(&options)});
    ui().actionNew_blank_disk->trigger();
    EXPECT_EQ(options, "New blank disc");
    EXPECT_TRUE(QDir(file("blanks")).isEmpty());
    QString folder;
    onDialogs({[&folder](QWidget* w) {
        folder = qobject_cast<QFileDialog*>(w)->directory().absolutePath();
        QMetaObject::invokeMethod(w, "reject");
    }});
    ui().actionInsert_disk_2->trigger();
    EXPECT_EQ(folder, file("blanks"));

    // A cartridge file that cannot be written (the name with its suffix is a folder): a
    // warning, and the old cartridge stays.
    writeFile(file("old.bin"), QByteArray(16, 'o'));
    ASSERT_TRUE(window->media()->insertCartridge(file("old.bin"), {}));
    QDir().mkpath(file("taken.cpr"));
    QString warning;
    onDialogs({pick(file("taken")), answer(QStringLiteral("OK"), &warning)});
    ui().actionInsert_blank_cartridge->trigger();
    EXPECT_EQ(warning, "New blank cartridge|Could not write " + file("taken.cpr"));
    EXPECT_EQ(window->media()->cartridgePath, file("old.bin"));
    EXPECT_EQ(cartridgeRom[0], 'o');
}

// Media > Drive A > New blank disc with "keep" typed where keep.dsk holds a saved file: the
// question is about keep.dsk, its default is No, and Return at it keeps the disc as it was
// (the name field's own "keep" was once checked, and keep.dsk silently replaced).
TEST_F(MediaWindowTest, NewBlankDiscAsksAboutTheNameWithItsSuffixAndReturnKeepsTheDisc) {
    const QString keep = discWithAFile("discs/keep.dsk");
    const QByteArray before = readFile(keep);
    ASSERT_NE(before, bytesOf(blankDiscImage(true, 1, BlankDiscFormat::Data)));
    open(
        QStringLiteral("[ui]\nquick_start_shown=true\n[media]\ndisk_dir=%1\n").arg(file("discs")).toUtf8().constData());
    QString asked, defaultAnswer, after;
    onDialogs({[](QWidget* w) {
                   auto* dialog = qobject_cast<QFileDialog*>(w);
                   ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
                   auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                   ASSERT_NE(edit, nullptr);
                   edit->setText(QStringLiteral("keep"));
                   QMetaObject::invokeMethod(dialog, "accept");
               },
               [&](QWidget* w) {
                   auto* box = qobject_cast<QMessageBox*>(w);
                   if (!box) { // no question: the disc's options, taken as offered
                       asked = w->metaObject()->className();
                       QMetaObject::invokeMethod(w, "accept");
                       return;
                   }
                   asked = box->windowTitle() + u'|' + box->text();
                   defaultAnswer = box->defaultButton() ? box->defaultButton()->text().remove(u'&') : QString();
                   pressReturn(box);
               },
               [&](QWidget* w) {
                   after = w->metaObject()->className();
                   QMetaObject::invokeMethod(w, "reject");
               }});
    ui().actionNew_blank_disk->trigger();
    EXPECT_EQ(asked, "New blank disc|keep.dsk already exists.\nDo you want to replace it?");
    EXPECT_EQ(defaultAnswer, "No");
    EXPECT_EQ(after, "QFileDialog") << "the file dialog stays open for another name";
    EXPECT_EQ(readFile(keep), before);
    EXPECT_EQ(QDir(file("discs")).entryList(QDir::Files), QStringList{"keep.dsk"});
    EXPECT_TRUE(window->media()->diskAPath.isEmpty());
}

// Every output of the window, the Debugger and the workbench (Save As, the Save of an untitled
// tab at Quit, WRITE and SAVE) refuses each of the files the window holds: a
// disc in a drive (its file, a link to it, the archive it came from, the copy extracted from
// that), the cartridge, the tape and a file open in the workbench. An output that adds a
// suffix is given a link to the held file named with that suffix and typed without it (the
// final name is the one judged); one that adds none the held file's own name. A warning
// titled by the output says so in its dialog, which stays open for another name (an assembly
// gives it as a line of its output); nothing is written, and every held file stays byte for
// byte as it was.
TEST_F(MediaWindowTest, NoOutputReplacesAFileTheWindowHolds) {
    open();
    MediaController* media = window->media();
    const QString discA = discWithAFile("a.dsk");
    const QString archiveB = zip("discs.zip", {QStringLiteral("game.dsk")});
    const QString cartridge = file("cart.cpr");
    writeFile(cartridge, QByteArray(64, 'c'));
    const QString tapeFile = file("tape.cdt");
    writeFile(tapeFile, bytesOf(CdtImage().tone(3500, 10).bytes()));
    const QString source = file("source.asm");
    writeFile(source, " org &4000\n ret\n");
    ASSERT_TRUE(media->insertDiskA(discA, {}));
    ASSERT_TRUE(media->insertDiskB(archiveB, QStringLiteral("game.dsk")));
    ASSERT_TRUE(media->insertCartridge(cartridge, {}));
    ASSERT_TRUE(media->insertTape(tapeFile, {}));
    const QString copyB = QString::fromStdString(fdc.drives[1].path);
    ui().actionAssembler->trigger();
    AssemblerWindow* bench = window->assembler();
    ASSERT_NE(bench, nullptr);
    QPlainTextEdit* tab = bench->newTab(QString());
    ASSERT_TRUE(bench->readSourceFile(tab, source));
    bench->setTabFile(tab, source);
    // The workbench's outputs start from an untitled tab of their own, the current one.
    QPlainTextEdit* scratch = bench->newTab(QString());
    const auto assemble = [bench, scratch](const QString& text, QStringList& seen) {
        scratch->setPlainText(text);
        scratch->document()->setModified(false);
        bench->onAssemble();
        // Each line that tells a refusal, as "title|the refusal itself".
        for (QPlainTextEdit* e : bench->findChildren<QPlainTextEdit*>())
            if (e->isReadOnly())
                for (const QString& line : e->toPlainText().split(u'\n'))
                    if (const qsizetype at = line.indexOf(QStringLiteral("\": ")); at > 0)
                        seen << line.section(u' ', 0, 0) + u'|' + line.mid(at + 3);
    };

    const struct {
        const char* name;
        QString path;
        const char* what;
        bool symbolic; // reached through a symbolic link, whatever the output
    } held[] = {
        {"A", discA, "the disc in drive A", false},
        {"L", discA, "the disc in drive A", true},
        {"B", archiveB, "the archive of the disc in drive B", false},
        {"X", copyB, "the disc in drive B", false},
        {"C", cartridge, "the cartridge", false},
        {"T", tapeFile, "the tape in the deck", false},
        {"W", source, "a file open in the workbench", false},
    };
    const struct {
        const char* title;
        const char* suffix; // the dialog's own; null: none
        // Starts the output at typed. One with no dialog (none is in this table yet) adds what
        // it said to seen as "title|text".
        std::function<void(const QString& typed, QStringList& seen)> start;
        bool dialog = true;         // the refusal is told in its save dialog, which stays open
        const char* name = nullptr; // for the trace, where title is another row's too
    } outputs[] = {
        {"Save snapshot", ".sna", [this](const QString&, QStringList&) { ui().actionSave_snapshot->trigger(); }},
        {"Export BASIC", ".bas",
         [this](const QString&, QStringList&) {
             // 10 GOTO 10, put into RAM while the machine is stopped.
             window->StopThreads();
             const uint8_t program[] = {0x0A, 0x00, 0x0A, 0x00, 0xA0, 0x20, 0x1E, 0x0A, 0x00, 0x00, 0x00, 0x00};
             for (size_t i = 0; i < sizeof program; ++i) writeMap[(0x170 + i) >> 14][(0x170 + i) & 0x3FFF] = program[i];
             ui().actionExport_BASIC->trigger();
             window->StartThreads();
         }},
        {"Save binary", nullptr,
         [this](const QString&, QStringList&) {
             window->debugger()->findChild<QAction*>(QStringLiteral("actionSaveBinary"))->trigger();
         }},
        {"New blank disc", ".dsk", [this](const QString&, QStringList&) { ui().actionNew_blank_disk->trigger(); }},
        {"New blank cartridge", ".cpr",
         [this](const QString&, QStringList&) { ui().actionInsert_blank_cartridge->trigger(); }},
        {"Save changes", ".dsk",
         [this](const QString&, QStringList&) {
             {
                 MachineLock lock;
                 fdc.drives[1].dirty = 1;
             }
             ui().actionRemove_disk_2->trigger();
         }},
        {"Save Source", ".asm",
         [bench, scratch](const QString&, QStringList&) {
             scratch->setPlainText(QStringLiteral(" nop\n"));
             bench->onSaveAs();
         }},
        {"Save Source", ".asm",
         [this, scratch](const QString&, QStringList&) {
             scratch->setPlainText(QStringLiteral(" nop\n"));
             scratch->document()->setModified(true); // unsaved: Quit asks
             EXPECT_FALSE(window->close()) << "the quit goes on only once the tab is saved";
             scratch->document()->setModified(false);
         },
         true, "Save at Quit"},
        {"refused", nullptr,
         [&assemble](const QString& typed, QStringList& seen) {
             assemble(QStringLiteral(" org &4000\n write \"%1\"\n db 1,2,3\n").arg(typed), seen);
         },
         false, "WRITE"},
        {"SAVE", nullptr,
         [&assemble](const QString& typed, QStringList& seen) {
             assemble(QStringLiteral(" org &4000\n db 1,2,3\n save \"%1\",&4000,3\n").arg(typed), seen);
         },
         false},
    };
    QDir().mkpath(file("links"));
    int links = 0;
    std::map<QString, QByteArray> before;
    for (const auto& m : held) before[m.path] = readFile(m.path);
    for (const auto& o : outputs) {
        for (const auto& m : held) {
            SCOPED_TRACE(std::string(o.name ? o.name : o.title) + " over " + m.name + ", " + m.what);
            QString target = m.path, typed = m.path;
            if (o.suffix || m.symbolic) {
                const QString suffix = QString::fromLatin1(o.suffix ? o.suffix : "");
                target = file("links") + u'/' + QString::fromLatin1(m.name) + u'-' +
                         QString::fromLatin1(o.name ? o.name : o.title).remove(u' ') + suffix;
                const QByteArray from = QFile::encodeName(m.path), to = QFile::encodeName(target);
                ASSERT_EQ(m.symbolic ? ::symlink(from.constData(), to.constData())
                                     : ::link(from.constData(), to.constData()),
                          0);
                ++links;
                typed = target.chopped(suffix.size());
            }
            // Every dialog answered by its kind, whatever the order, so that a save that goes
            // through ends the command instead of leaving it waiting.
            QStringList seen; // each message box: title|text
            int fileDialogs = 0;
            QPointer<QWidget> last;
            QTimer driver;
            QObject::connect(&driver, &QTimer::timeout, [&] {
                QWidget* w = QApplication::activeModalWidget();
                if (!w || !w->isVisible() || w == last) return;
                last = w;
                QTimer::singleShot(0, w, [&, w] {
                    if (auto* box = qobject_cast<QMessageBox*>(w)) {
                        seen << box->windowTitle() + u'|' + box->text();
                        // A question about replacing the file is never asked for a held file:
                        // Yes shows what a save that goes through would do.
                        clickButton(box, box->button(QMessageBox::Save)  ? QStringLiteral("Save")
                                         : box->button(QMessageBox::Yes) ? QStringLiteral("Yes")
                                                                         : QStringLiteral("OK"));
                    } else if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
                        if (fileDialogs++ == 0)
                            typeName(typed)(dialog);
                        else
                            QMetaObject::invokeMethod(dialog, "reject");
                    } else if (w->objectName() == QStringLiteral("blankDiscOptions")) {
                        QMetaObject::invokeMethod(w, "accept");
                    } else { // Save binary's range
                        const QList<QLineEdit*> edits = w->findChildren<QLineEdit*>();
                        ASSERT_EQ(edits.size(), 2);
                        edits[0]->setText(QStringLiteral("0000"));
                        edits[1]->setText(QStringLiteral("10"));
                        QMetaObject::invokeMethod(w, "accept");
                    }
                });
            });
            driver.start(10);
            o.start(typed, seen);
            driver.stop();
            const QString refusal = QStringLiteral("%1|%2 is %3: it is not replaced. Nothing was written.")
                                        .arg(QString::fromLatin1(o.title), target, QString::fromLatin1(m.what));
            EXPECT_EQ(seen.filter(QStringLiteral(" is not replaced")), QStringList{refusal});
            if (o.dialog) {
                EXPECT_EQ(fileDialogs, 2) << "the file dialog stays open for another name";
            }
            for (const auto& [path, bytes] : before) EXPECT_EQ(readFile(path), bytes) << path.toStdString();
            if (m.symbolic) {
                EXPECT_EQ(QFileInfo(target).symLinkTarget(), m.path);
            } else {
                struct stat named, original;
                ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &named), 0);
                ASSERT_EQ(::stat(QFile::encodeName(m.path).constData(), &original), 0);
                EXPECT_EQ(named.st_ino, original.st_ino);
            }
        }
    }
    // Nothing written beside the links; the changed disc stayed in drive B, still changed, and
    // the others in their slots.
    EXPECT_EQ(QDir(file("links")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(), links);
    EXPECT_TRUE(fdc.drives[1].inserted);
    EXPECT_TRUE(fdc.drives[1].dirty);
    EXPECT_EQ(media->diskAPath, discA);
    EXPECT_EQ(media->diskBEntry, "game.dsk");
    EXPECT_EQ(media->cartridgePath, cartridge);
    EXPECT_EQ(media->tapePath, tapeFile);
    EXPECT_EQ(bench->openFiles(), QStringList{source});
    EXPECT_FALSE(tab->document()->isModified());
    MachineLock lock;
    fdc.drives[1].dirty = 0;
}

// A load that the old medium stopped, because its changes could not be saved (saved elsewhere
// for one from an archive, written back for a cartridge of its own file), says so and names
// what was not loaded; the old medium stays in, still changed.
TEST_F(MediaWindowTest, ALoadStoppedByTheOldMediumSaysThatItsChangesCouldNotBeSaved) {
    open();
    MediaController* media = window->media();
    const QString discs = zip("discs.zip", {QStringLiteral("game.dsk")});
    const QString carts = zip("carts.zip", {QStringLiteral("game.cpr")});
    const QString plainDisc = disc("plain.dsk");
    const QString plainCartridge = file("plain.bin");
    writeFile(plainCartridge, QByteArray(16, 'p'));
    const QString own = file("own.bin");
    writeFile(own, QByteArray(16, 'o'));
    // Folders at the names saved to: the writer refuses them.
    for (const char* name : {"taken.dsk", "taken.cpr"}) QDir().mkpath(file(name));
    const struct {
        const char* name;
        std::function<void()> change; // puts the old medium in, changed
        QAction* action;
        QString pick;
        bool fromArchive; // asked to be saved elsewhere, and saved to "taken"
        QString warning;
        std::function<bool()> keptChanged; // the old medium still in, still changed
    } rows[] = {
        {"DiscFromAnArchive",
         [&] {
             ASSERT_TRUE(media->insertDiskA(discs, QStringLiteral("game.dsk")));
             MachineLock lock;
             fdc.drives[0].dirty = 1;
         },
         ui().actionInsert_disk, plainDisc, true,
         "Load disc|The changes to the disc in drive A could not be saved, so " + plainDisc + " was not loaded.",
         [&] { return media->diskAEntry == "game.dsk" && fdc.drives[0].dirty; }},
        {"CartridgeFromAnArchive",
         [&] {
             ASSERT_TRUE(media->insertCartridge(carts, QStringLiteral("game.cpr")));
             cartridgeModified = true;
         },
         ui().actionInsert_cartridge, plainCartridge, true,
         "Load Cartridge|The changes to the cartridge could not be saved, so " + plainCartridge + " was not loaded.",
         [&] { return media->cartridgeEntry == "game.cpr" && cartridgeModified; }},
        {"CartridgeWrittenBack",
         [&] {
             ASSERT_TRUE(media->insertCartridge(own, {}));
             cartridgeModified = true;
             ASSERT_TRUE(QFile::remove(own));
             ASSERT_TRUE(QDir().mkpath(own));
         },
         ui().actionInsert_cartridge, plainCartridge, false,
         "Load Cartridge|The changes to the cartridge could not be saved, so " + plainCartridge + " was not loaded.",
         [&] { return media->cartridgePath == own && cartridgeModified; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.change();
        QString warning, reason;
        std::vector<DialogHandler> dialogs{pick(row.pick)};
        if (row.fromArchive) {
            dialogs.push_back(answer(QStringLiteral("Save")));
            dialogs.push_back(typeName(file("taken")));
        }
        dialogs.push_back([&](QWidget* w) {
            reason = qobject_cast<QMessageBox*>(w) ? qobject_cast<QMessageBox*>(w)->informativeText() : QString();
            answer(QStringLiteral("OK"), &warning)(w);
        });
        onDialogs(dialogs);
        row.action->trigger();
        EXPECT_EQ(warning, row.warning);
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_TRUE(row.keptChanged());
        MachineLock lock;
        fdc.drives[0].dirty = 0;
        cartridgeModified = false;
    }
}

// A disc saved elsewhere at Quit is the drive's from then on, as one written beside its file
// is: the slot, the chip and the settings name the file it was saved to, and the next start
// loads the disc with its changes. The same holds for a changed disc from an archive.
TEST_F(MediaWindowTest, ADiscSavedElsewhereAtQuitComesBackAtTheNextStart) {
    const QString chosen = file("chosen");
    QDir().mkpath(chosen);
    const struct {
        const char* name;
        bool fromArchive; // else a disc whose folder is made read-only after the load
        const char* question;
    } rows[] = {
        {"kept", false, "discWriteBackFailed"},
        {"unzipped", true, "archiveCopyQuestion"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString folder = file(row.name);
        const QString saved = chosen + u'/' + QString::fromLatin1(row.name) + QStringLiteral(".dsk");
        open(QStringLiteral("[ui]\nquick_start_shown=true\n[media]\ndisk_dir=%1\n").arg(chosen).toUtf8().constData());
        if (row.fromArchive) {
            QDir().mkpath(folder);
            ASSERT_TRUE(window->media()->insertDiskA(zip("unzipped/discs.zip", {QStringLiteral("game.dsk")}),
                                                     QStringLiteral("game.dsk")));
        } else {
            ASSERT_TRUE(window->media()->insertDiskA(disc("kept/game.dsk"), {}));
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
        }
        {
            MachineLock lock;
            fdc.drives[0].buffer[512] = 0x42;
            fdc.drives[0].dirty = 1;
        }
        QString asked;
        onDialogs({[&asked](QWidget* w) {
                       asked = w->objectName();
                       clickButton(w, QStringLiteral("Save"));
                   },
                   typeName(saved.chopped(4))});
        EXPECT_TRUE(window->close());
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        EXPECT_EQ(asked, row.question);
        ASSERT_EQ(readFile(saved).size(), 269056);
        EXPECT_EQ(readFile(saved).at(512), 0x42);
        EXPECT_EQ(window->media()->diskAPath, saved);
        EXPECT_EQ(window->media()->diskAEntry, "");
        EXPECT_EQ(QString::fromStdString(fdc.drives[0].path), saved);
        EXPECT_EQ(part<QLabel>("driveNameLabelA")->text(), row.name);
        EXPECT_EQ(driveChip(0)->toolTip(), saved);

        window.reset();
        Settings stored;
        loadSettings(stored);
        EXPECT_EQ(stored.diskAPath, saved);
        EXPECT_EQ(stored.diskAEntry, "");
        ASSERT_TRUE(fdc.drives[0].ejectImage()); // the next start reads the disc from its file
        open(nullptr);
        EXPECT_EQ(window->media()->diskAPath, saved);
        EXPECT_EQ(fdc.drives[0].buffer.at(512), 0x42);
        EXPECT_FALSE(fdc.drives[0].dirty);
        window.reset();
    }
}

// A stick unmounted under the window, its mount point left bare, with the changed disc in
// drive A on it: Quit asks what to do, saying why, and Save offers the data folder's DSK folder,
// not the bare mount point that the dialogs last used and that the stick hides once it is back.
TEST_F(MediaWindowTest, ADiscWhoseStickWasUnmountedIsNotOfferedTheBareMountPoint) {
    const QString stick = file("stick");
    ASSERT_TRUE(QDir().mkpath(stick));
    OwnTmpfs tmpfs(QFile::encodeName(stick).toStdString(), "1m");
    if (!tmpfs.problem.empty()) GTEST_SKIP() << "no tmpfs of the test's own: " << tmpfs.problem;
    open(QStringLiteral("[ui]\nquick_start_shown=true\n[media]\ndisk_dir=%1\n").arg(stick).toUtf8().constData());
    const QString offered = dataFolderPath() + QStringLiteral("/DSK");
    ASSERT_TRUE(QDir().mkpath(offered));
    ASSERT_TRUE(window->media()->insertDiskA(disc("stick/game.dsk"), {}));
    {
        MachineLock lock;
        fdc.drives[0].buffer[512] = 0x42;
        fdc.drives[0].dirty = 1;
    }
    ASSERT_TRUE(tmpfs.unmountLazily());
    QString reason, folder;
    onDialogs({[&reason](QWidget* w) {
                   reason = qobject_cast<QMessageBox*>(w)->informativeText();
                   clickButton(w, QStringLiteral("Save"));
               },
               [&folder, offered](QWidget* w) {
                   folder = qobject_cast<QFileDialog*>(w)->directory().absolutePath();
                   typeName(offered + QStringLiteral("/game"))(w);
               }});
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(reason.contains(QStringLiteral("is no longer on the file system it was loaded from")))
        << reason.toStdString();
    EXPECT_EQ(folder.toStdString(), offered.toStdString());
    EXPECT_EQ(readFile(offered + QStringLiteral("/game.dsk")).mid(512, 1), QByteArray(1, 0x42));
    EXPECT_EQ(QDir(stick).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' ').toStdString(), "");
    window.reset();
}

TEST_F(MediaWindowTest, ZipChooserListsMembersInArchiveOrder) {
    open();
    const QString two = zip("two.zip", {QStringLiteral("b/second.dsk"), QStringLiteral("a/first.dsk")});
    const QString tapes = zip("tapes.zip", {QStringLiteral("game.cdt")});
    QStringList items;
    QString title, label;
    bool editable = true;
    onDialogs({[&](QWidget* w) {
        auto* dialog = qobject_cast<QInputDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        label = dialog->labelText();
        items = dialog->comboBoxItems();
        editable = dialog->isComboBoxEditable();
        EXPECT_EQ(dialog->textValue(), items.value(0));
        dialog->setTextValue(items.value(1));
        dialog->accept();
    }});
    EXPECT_TRUE(drop(driveChip(0), {QUrl::fromLocalFile(two)}));
    EXPECT_EQ(title, "Choose file from ZIP");
    EXPECT_EQ(label, "This archive contains several files. Pick one:");
    EXPECT_EQ(items, QStringList({"b/second.dsk", "a/first.dsk"}));
    EXPECT_FALSE(editable);
    EXPECT_EQ(window->media()->diskAEntry, "a/first.dsk");
    onDialogs({dismiss()});
    EXPECT_FALSE(drop(driveChip(1), {QUrl::fromLocalFile(two)}));
    EXPECT_TRUE(window->media()->diskBPath.isEmpty());

    const struct {
        const char* name;
        QWidget* chip;
        const char* text;
    } none[] = {
        {"Discs", driveChip(1), "The archive contains no DSK file."},
        {"Cartridges", part("cartChip"), "The archive contains no CPR/BIN file."},
    };
    for (const auto& row : none) {
        SCOPED_TRACE(row.name);
        QString warning;
        onDialogs({answer(QStringLiteral("OK"), &warning)});
        EXPECT_FALSE(drop(row.chip, {QUrl::fromLocalFile(tapes)}));
        EXPECT_EQ(warning, QStringLiteral("Load from ZIP|") + row.text);
    }
    // A file that is no archive is told as that alone, not as an archive without the member.
    writeFile(file("x.zip"), QByteArray("\x93\x1f not an archive at all \x07", 26));
    QString unread;
    onDialogs({[&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        unread = box->windowTitle() + u'|' + box->text() + u'|' + box->informativeText();
        box->accept();
    }});
    EXPECT_FALSE(drop(driveChip(1), {QUrl::fromLocalFile(file("x.zip"))}));
    EXPECT_EQ(unread.toStdString(), "Load from ZIP|The archive cannot be read: Not a zip archive|");
    EXPECT_TRUE(window->media()->diskBPath.isEmpty());
    QString warning;
    onDialogs({answer(QStringLiteral("OK"), &warning)});
    EXPECT_FALSE(drop(part("tapeChip"), {QUrl::fromLocalFile(two)}));
    EXPECT_EQ(warning, "Load from ZIP|The archive contains no CDT/WAV file.");
    EXPECT_TRUE(drop(part("tapeChip"), {QUrl::fromLocalFile(tapes)}));
    EXPECT_EQ(window->media()->tapeEntry, "game.cdt");
}

TEST_F(MediaWindowTest, DriveLampLightsWhileTheFirmwareReadsTheDisc) {
    open();
    ASSERT_TRUE(window->media()->insertDiskA(disc("cat.dsk"), {}));
    // BASIC's prompt, and then a second of the machine's time: a key pressed as soon as
    // "Ready" shows is lost while the editor starts. The limits are only safety nets for a
    // loaded host.
    ASSERT_TRUE(waitUntil(
        [] {
            MachineLock lock;
            for (const std::string& row : readScreenText())
                if (row.find("Ready") != std::string::npos) return true;
            return false;
        },
        60000));
    const auto tStates = [] {
        MachineLock lock;
        return z80.tStates;
    };
    const uint32_t ready = tStates();
    ASSERT_TRUE(waitUntil([&] { return tStates() - ready >= 4000000; }, 60000)); // 1 s at 4 MHz
    autoTypeText(QStringLiteral("CAT\n"));
    const QImage on = QIcon(":/images/led_on.png").pixmap(14, 6).toImage();
    auto* led = part<QLabel>("driveLedLabelA");
    EXPECT_TRUE(waitUntil([&] { return led->pixmap().toImage() == on; }, 20000));
    EXPECT_TRUE(waitUntil([&] { return led->pixmap().toImage() != on; }, 20000));
    EXPECT_TRUE(part<QLabel>("driveLedLabelB")->pixmap().toImage() != on);
}

// The question about a changed medium from an archive is titled by what asks it.
TEST_F(MediaWindowTest, ArchiveCopyQuestionIsTitledByItsOperation) {
    open();
    MediaController* media = window->media();
    const QString discs = zip("discs.zip", {QStringLiteral("game.dsk")});
    const QString carts = zip("carts.zip", {QStringLiteral("game.cpr")});
    const QString plain = disc("plain.dsk");
    writeFile(file("plain.bin"), QByteArray(16, 'p'));
    const auto changedDisc = [&] {
        ASSERT_TRUE(media->insertDiskA(discs, QStringLiteral("game.dsk")));
        MachineLock lock;
        fdc.drives[0].dirty = 1;
    };
    const auto changedCartridge = [&] {
        ASSERT_TRUE(media->insertCartridge(carts, QStringLiteral("game.cpr")));
        MachineLock lock;
        cartridgeModified = true;
    };
    const struct {
        const char* name;
        std::function<void()> change;
        QAction* action;
        QString pick, title;
    } rows[] = {
        {"EjectDisc", changedDisc, ui().actionRemove_disk, {}, "Remove disc"},
        {"ReplaceDisc", changedDisc, ui().actionInsert_disk, plain, "Load disc"},
        {"EjectCartridge", changedCartridge, ui().actionRemove_cartridge, {}, "Remove cartridge"},
        {"ReplaceCartridge", changedCartridge, ui().actionInsert_cartridge, file("plain.bin"), "Load Cartridge"},
        {"BlankCartridge", changedCartridge, ui().actionInsert_blank_cartridge, file("blank"), "New blank cartridge"},
        {"Quit", changedDisc, ui().actionQuit, {}, "Quit"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.change();
        QString question;
        std::vector<DialogHandler> dialogs;
        if (!row.pick.isEmpty()) dialogs.push_back(pick(row.pick));
        dialogs.push_back(answer(QStringLiteral("Discard"), &question));
        onDialogs(dialogs);
        row.action->trigger();
        EXPECT_TRUE(question.startsWith(row.title + u'|')) << question.toStdString();
    }
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MediaWindowTest, QuitWarnsOfADiscThatCannotBeWrittenBack) {
    open();
    const QString inner = disc("folder/inner.dsk");
    ASSERT_TRUE(window->media()->insertDiskA(inner, {}));
    {
        MachineLock lock;
        uint32_t size = 0;
        std::memset(fdc.drives[0].findSectorData(0, 0xC1, &size), 0x42, 512);
        fdc.drives[0].dirty = 1;
    }
    ASSERT_TRUE(QDir(file("folder")).removeRecursively());
    QString warning;
    onDialogs({answer(QStringLiteral("Cancel"), &warning)});
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(warning.startsWith(QStringLiteral("Quit|"))) << warning.toStdString();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->emulator()->isRunning());

    QDir().mkpath(file("folder"));
    EXPECT_TRUE(window->close());
    QFile image(inner);
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    EXPECT_EQ(image.readAll().at(512), 0x42);
}

// A changed disc that cannot be written back (its folder made read-only after the load, judged
// by its bits, so also for root): the question at each way out, its answers, and the file
// dialog of Save, which starts in the disc folder of the settings.
TEST_F(MediaWindowTest, ADiscThatCannotBeWrittenBackIsOfferedToBeSavedElsewhere) {
    const QString chosen = file("chosen");
    const QString other = disc("chosen/other.dsk");
    QDir().mkpath(chosen + QStringLiteral("/taken.dsk")); // a folder: a save to it fails
    open(QStringLiteral("[ui]\nquick_start_shown=true\n[media]\ndisk_dir=%1\n").arg(chosen).toUtf8().constData());
    MediaController* media = window->media();
    QStringList questions, offered; // title|text|informative text; the file each Save dialog offered
    const auto reply = [&questions](const QString& button) -> DialogHandler {
        return [&questions, button](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr) << w->metaObject()->className();
            questions << box->windowTitle() + u'|' + box->text() + u'|' + box->informativeText();
            clickButton(box, button);
        };
    };
    const auto saveAs = [&offered, chosen](const QString& name) -> DialogHandler {
        return [&offered, name = chosen + u'/' + name](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
            EXPECT_EQ(dialog->nameFilters(), QStringList({"DSK Files (*.dsk)"}));
            offered << dialog->selectedFiles().value(0);
            typeFileName(dialog, name);
            QMetaObject::invokeMethod(dialog, "accept");
        };
    };
    const auto removeDisc = [this] { ui().actionRemove_disk->trigger(); };
    const auto loadDisc = [this] { ui().actionInsert_disk->trigger(); };
    const auto clickChip = [this] { click(part("driveInsertZoneA")); };
    const auto dropDisc = [this, other] { drop(driveChip(0), {QUrl::fromLocalFile(other)}); };
    const auto quit = [this] { ui().actionQuit->trigger(); };
    const struct {
        const char* name;
        std::function<void()> act;
        bool loadDialog;     // act opens the Load dialog first
        QStringList answers; // "Save name" or the button
        QString title;
        const char* holds; // the drive's file after it
        bool dirty;
        const char* saved; // the file in chosen given the changes, or null
    } rows[] = {
        {"EjectSaved", removeDisc, false, {"Save eject"}, "Remove disc", "", false, "eject.dsk"},
        {"ChipEjectDiscarded", clickChip, false, {"Discard"}, "Remove disc", "", false, nullptr},
        {"EjectCancelled", removeDisc, false, {"Cancel"}, "Remove disc", "game.dsk", true, nullptr},
        {"LoadSaved", loadDisc, true, {"Save load"}, "Load disc", "other.dsk", false, "load.dsk"},
        {"DropDiscarded", dropDisc, false, {"Discard"}, "Load disc", "other.dsk", false, nullptr},
        {"LoadCancelled", loadDisc, true, {"Cancel"}, "Load disc", "game.dsk", true, nullptr},
        {"FailedSaveAsksAgain", removeDisc, false, {"Save taken", "Save again"}, "Remove disc", "", false, "again.dsk"},
        {"QuitSaved", quit, false, {"Save quit"}, "Quit", "quit.dsk", false, "quit.dsk"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString folder = file(row.name);
        const QString game = folder + QStringLiteral("/game.dsk");
        writeFile(game, bytesOf(blankDiscImage(true, 1, BlankDiscFormat::Data)));
        ASSERT_TRUE(media->insertDiskA(game, {}));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
        {
            MachineLock lock;
            fdc.drives[0].buffer[512] = 0x42;
            fdc.drives[0].dirty = 1;
        }
        const QStringList filesBefore = QDir(chosen).entryList(QDir::Files);
        questions.clear();
        offered.clear();
        std::vector<DialogHandler> dialogs;
        if (row.loadDialog) dialogs.push_back(pick(other));
        for (const QString& answer : row.answers) {
            dialogs.push_back(reply(answer.section(u' ', 0, 0)));
            if (answer.startsWith(QStringLiteral("Save "))) dialogs.push_back(saveAs(answer.section(u' ', 1)));
        }
        onDialogs(dialogs);
        row.act();

        ASSERT_EQ(questions.size(), row.answers.size());
        const QString asked = row.title + QStringLiteral("|The changes to the disc in drive A could not be saved.|");
        EXPECT_TRUE(questions[0].startsWith(asked + QStringLiteral("The disc image ") + game +
                                            QStringLiteral(" was not saved: ")))
            << questions[0].toStdString();
        if (questions.size() > 1) { // a failed save says why
            EXPECT_TRUE(questions[1].startsWith(asked + chosen + QStringLiteral("/taken.dsk")))
                << questions[1].toStdString();
        }
        for (const QString& name : offered) EXPECT_EQ(name, chosen + QStringLiteral("/game.dsk"));
        EXPECT_EQ(QFileInfo(QString::fromStdString(fdc.drives[0].path)).fileName(), row.holds);
        EXPECT_EQ(bool(fdc.drives[0].dirty), row.dirty);
        EXPECT_EQ(part<QLabel>("driveNameLabelA")->isVisibleTo(window.get()), *row.holds != 0);
        EXPECT_EQ(readFile(game), bytesOf(blankDiscImage(true, 1, BlankDiscFormat::Data)));
        QStringList filesAfter = QDir(chosen).entryList(QDir::Files);
        if (row.saved) {
            const QByteArray saved = readFile(chosen + u'/' + QString::fromLatin1(row.saved));
            ASSERT_EQ(saved.size(), 269056);
            EXPECT_EQ(saved.at(512), 0x42);
            filesAfter.removeOne(QString::fromLatin1(row.saved));
        }
        EXPECT_EQ(filesAfter, filesBefore);
        EXPECT_EQ(window->isVisible(), row.title != QStringLiteral("Quit"));

        {
            MachineLock lock;
            fdc.drives[0].dirty = 0;
        }
        if (window->isVisible()) {
            EXPECT_TRUE(media->ejectDiskA());
        }
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    }
}

TEST_F(MediaWindowTest, PreviousMediaComeBackAndTheTemporaryFolderGoesAtQuit) {
    const QString archive = zip("back.zip", {QStringLiteral("in/game.dsk")});
    writeFile(file("Tape.cdt"), bytesOf(CdtImage().tone(3500, 10).bytes()));
    writeSettings(QStringLiteral("[ui]\nquick_start_shown=true\n[media]\ndisk_a=%1\ndisk_a_entry=in/game.dsk\n"
                                 "disk_b=%2\ntape=%3\ncartridge=%4\n")
                      .arg(archive, file("gone.dsk"), file("Tape.cdt"), file("gone.cpr"))
                      .toUtf8());
    open(nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(window->media()->diskAEntry, "in/game.dsk");
    EXPECT_EQ(part<QLabel>("driveNameLabelA")->text(), "game");
    EXPECT_EQ(window->media()->tapePath, file("Tape.cdt"));
    EXPECT_TRUE(window->media()->diskBPath.isEmpty());
    const QString extracted = QString::fromStdString(fdc.drives[0].path);
    EXPECT_TRUE(QFile::exists(extracted));
    window.reset();
    EXPECT_FALSE(QFile::exists(extracted));
    Settings stored;
    loadSettings(stored);
    EXPECT_EQ(stored.diskAPath, archive);
    EXPECT_EQ(stored.diskAEntry, "in/game.dsk");
    EXPECT_TRUE(stored.diskBPath.isEmpty());
}

// A folder that a killed run left in the temporary folder goes at the next start, before the
// window makes its own for the disc it puts back.
TEST_F(MediaWindowTest, ATemporaryFolderLeftByAKilledRunGoesAtTheNextStart) {
    const PrivateTempFolder temp;
    ASSERT_EQ(QDir::tempPath(), temp.path()); // read from TMPDIR on every call
    writeFile(temp.filePath(QStringLiteral("belvora-media-dead01/in/game.dsk")), "copy");
    const QString archive = zip("back.zip", {QStringLiteral("in/game.dsk")});
    writeSettings(QStringLiteral("[ui]\nquick_start_shown=true\n[media]\ndisk_a=%1\ndisk_a_entry=in/game.dsk\n")
                      .arg(archive)
                      .toUtf8());
    open(nullptr);
    EXPECT_FALSE(QFileInfo::exists(temp.filePath(QStringLiteral("belvora-media-dead01"))));
    const QString extracted = QString::fromStdString(fdc.drives[0].path);
    EXPECT_TRUE(extracted.startsWith(temp.path() + u'/')) << extracted.toStdString();
    EXPECT_TRUE(QFile::exists(extracted));
    window.reset();
    EXPECT_EQ(QDir(temp.path()).entryList({QStringLiteral("belvora-media-*")}, QDir::AllEntries | QDir::System),
              QStringList());
}

} // namespace

int main(int argc, char** argv) { return runGuiTests(argc, argv); }
