// Media: the media controller's slots, the status bar with its chips and indicators,
// the insert dialogs, drag and drop, and blank media.
#include "frontend/mainwindow.h"

#include "core/disc/fdc.h"
#include "core/files/same_file.h"
#include "core/memory/memory.h"
#include "core/run/emulator_thread.h"
#include "core/run/indicators.h"
#include "core/run/machine_lock.h"
#include "core/run/sound.h"
#include "frontend/datafolder.h"
#include "frontend/modalloops/modalloops.h"
#include "frontend/savedialog/savedialog.h"
#include "frontend/ui_mainwindow.h"
#include "frontend/ziparchive.h"
#include "frontend/zipchooser.h"
#include "workbench/assemblerwindow.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QStatusBar>
#include <QVBoxLayout>

namespace {

// The status bar is fixed at 45 pixels and the chips sit at y 2, so a 40-pixel chip ends at 42 and
// stays inside the bar.
constexpr int chipHeight = 40;
constexpr int driveChipWidth = 186, tapeChipWidth = 186, cartChipWidth = 149;
// The full bar runs from x 27 to 151, which ends just short of the tape chip's click zones at x
// 155.
constexpr int progressX = 27, progressY = 23, progressHeight = 7, progressWidth = 124;

const char* const nameStyle = "color: #303030; font-size: 11px; font-weight: 500; background: transparent;";
const char* const tapeNameStyle = "color: #986E30; font-size: 11px; font-weight: 500; background: transparent;";
const char* const highlightStyle = "background-color: rgba(42, 130, 218, 90);border: 1px solid #7ab8ff;";
const char* const buttonStyle =
    "QPushButton { background-color: #3d3d3d; color: #B07A2C;  border: 1px solid #1a1a1a; border-top-color: #6c6c6c;  "
    "border-left-color: #6c6c6c; border-radius: 2px;  font-size: 9px; font-weight: 600; }"
    "QPushButton:pressed { background-color: #2c2c2c; }"
    "QPushButton:checked { background-color: #5a431c; color: #f0b050;  border-color: #B07A2C; }";

// What each slot takes and how its file dialog looks.
struct SlotKind {
    // Suffixes in lower case and without the dot, because chipDragEvent looks up a lower-cased
    // suffix here. Zip is left out: it is accepted separately, and the list then tells the zip
    // chooser which entries qualify.
    QStringList types;
    // Title and filter are kept untranslated; the callers pass them through tr() at the moment of
    // use.
    const char* title;
    const char* filter;
    const char* folder; // below the data folder, when no folder is stored
};

// Returns a reference to a function-local static, so callers may keep the reference, or one to its
// types, for as long as they like.
const SlotKind& slotKind(MediaSlot slot) {
    static const SlotKind tape{
        {QStringLiteral("cdt"), QStringLiteral("wav")}, "Load tape", "Tape Files (*.cdt *.wav *.zip)", "/CDT"};
    static const SlotKind disc{{QStringLiteral("dsk")}, "Load disc", "DSK Files (*.dsk *.zip)", "/DSK"};
    static const SlotKind cartridge{{QStringLiteral("cpr"), QStringLiteral("bin")},
                                    "Load Cartridge",
                                    "Cartridge Files (*.cpr *.bin *.zip *.CPR *.BIN *.ZIP)",
                                    "/CPR"};
    // Both disc drives end up in the last branch and share one description.
    return slot == MediaSlot::Tape ? tape : slot == MediaSlot::Cartridge ? cartridge : disc;
}

// The label belongs to the chip and is deleted with it. Its geometry is in chip coordinates, since
// no layout manages the chip's children.
QLabel* chipLabel(QWidget* chip, const QRect& geometry) {
    auto* label = new QLabel(chip);
    label->setGeometry(geometry);
    // The pictures cover whole chips. Without this attribute they would take the mouse press that
    // eventFilter expects on the cartridge chip itself.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// Starts hidden; onMediaChanged shows it once the slot holds a medium.
QLabel* nameLabel(QWidget* chip, const QRect& geometry, const char* style) {
    QLabel* label = chipLabel(chip, geometry);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QString::fromLatin1(style));
    label->hide();
    return label;
}

// Takes its width from the chip, so the chip must have been given its fixed size before this is
// called.
QLabel* dropHighlight(QWidget* chip) {
    QLabel* label = chipLabel(chip, QRect(0, 0, chip->width(), chipHeight));
    label->setStyleSheet(QString::fromLatin1(highlightStyle));
    label->hide();
    return label;
}

// The zone does nothing by itself. A press on it reaches the filter object, which tells the zones
// apart by comparing pointers, so each zone has to be stored in its member.
QWidget* clickZone(QWidget* chip, const QRect& geometry, const QString& tooltip, QObject* filter) {
    auto* zone = new QWidget(chip);
    zone->setGeometry(geometry);
    zone->setCursor(Qt::PointingHandCursor);
    zone->setToolTip(tooltip);
    zone->installEventFilter(filter);
    return zone;
}

// Entry "game.dsk" in "/a/b.zip" becomes "game.dsk — /a/b.zip", and a plain file gives its path
// alone. An empty path gives an empty string, which clears a tooltip when it is set.
QString formatMediaTooltip(const QString& path, const QString& entry) {
    if (path.isEmpty()) return {};
    return entry.isEmpty() ? path : entry + QStringLiteral(" — ") + path;
}

// The text elided at the right to the label's width.
void setChipText(QLabel* label, const QString& text) {
    // Measured with the label's own font and width, so the label needs its geometry and style
    // before this call. The full name remains readable in the chip's tooltip.
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, label->width()));
}

// The stored folder wins; only when it is empty does the start fall back to the data folder with
// the kind's subfolder appended.
QString startFolder(const QString& stored, const char* kindFolder) {
    return stored.isEmpty() ? dataFolderPath() + QString::fromLatin1(kindFolder) : stored;
}

// A titled row of radio buttons, the first checked.
QGroupBox* createRadioGroup(QWidget* parent, const QString& title, const QStringList& labels,
                            QList<QRadioButton*>& buttons) {
    // Radio buttons with the same parent exclude each other. Giving each row its own group box
    // keeps the choices of tracks, sides and format independent.
    auto* group = new QGroupBox(title, parent);
    auto* row = new QHBoxLayout(group);
    for (const QString& label : labels) {
        auto* button = new QRadioButton(label, group);
        row->addWidget(button);
        // Appended in label order, so a caller can read the choice by the label's index.
        buttons.append(button);
    }
    // The labels must not be empty, as first() needs an element. Checking one here also means a
    // row is never left without a choice.
    buttons.first()->setChecked(true);
    return group;
}

} // namespace

// The box blocks until it is answered. The text says what failed, while the reason, usually the
// controller's error string, goes below it as informative text.
void MainWindow::warn(QWidget* parent, const QString& title, const QString& text, const QString& reason) {
    const ModalLoop loop(this);
    // While quitting, the settings are written before the box starts to wait, so they are already
    // stored however long it stays open.
    if (quitRunning) writeSettings();
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setInformativeText(reason);
    box.exec();
}

void MainWindow::createMediaController() {
    // Runs before this window's controller exists, so nothing that this controller creates can be
    // among what is cleared.
    MediaController::removeLeftoverFolders();
    mediaController = new MediaController(this);
    connect(mediaController, &MediaController::mediaChanged, this, &MainWindow::onMediaChanged);
    connect(mediaController, &MediaController::mediaNote, this, &MainWindow::showMediaNote);
    // The controller reaches the window through these three callbacks: one to change media with
    // the machine stopped, two to put a question to the user and get the choice back. They capture
    // this, so the window must outlive their use.
    mediaController->restartMachine = [this](const std::function<void()>& change) { restartMachineWith(change); };
    mediaController->askArchiveCopy = [this](MediaSlot slot, const QString& entry) {
        return askArchiveCopy(slot, entry);
    };
    mediaController->askUnsavedDisc = [this](MediaSlot slot, const QString& reason) {
        return askUnsavedDisc(slot, reason);
    };
}

void MainWindow::restartMachineWith(const std::function<void()>& change) {
    // Before the first start (media of the last run) the start itself resets the machine.
    // The restart stands for a reset: a text still being typed would go into the new boot.
    const bool running = emulatorThread->isRunning() || soundThread->isRunning();
    dropAutoType();
    // The running state was read before this stop. Asked afterwards, the threads would count as
    // stopped and the machine would not be started again.
    if (running) StopThreads();
    // The change runs with both threads stopped if either was running, and directly otherwise.
    change();
    if (running) StartThreads();
}

void MainWindow::connectMediaHandlers() {
    connect(ui->actionInsert_tape, &QAction::triggered, this, &MainWindow::onMenuMediaInsertTape);
    connect(ui->actionRemove_tape, &QAction::triggered, this, &MainWindow::onMenuMediaRemoveTape);
    connect(ui->actionTape_rewind, &QAction::triggered, this, &MainWindow::rewindTape);
    connect(ui->actionInsert_disk, &QAction::triggered, this, &MainWindow::onMenuMediaInsertDiskA);
    connect(ui->actionRemove_disk, &QAction::triggered, this, &MainWindow::onMenuMediaRemoveDiskA);
    connect(ui->actionNew_blank_disk, &QAction::triggered, this, &MainWindow::onMenuMediaNewBlankDiskA);
    // The changed signal also fires when the action is altered from code or when another property
    // changes. The slot therefore reads isChecked() afresh, and a repeated call merely passes the
    // same state again.
    connect(ui->actionWrite_protect_A, &QAction::changed, this, &MainWindow::onMenuMediaWriteProtectA);
    connect(ui->actionInsert_disk_2, &QAction::triggered, this, &MainWindow::onMenuMediaInsertDiskB);
    connect(ui->actionRemove_disk_2, &QAction::triggered, this, &MainWindow::onMenuMediaRemoveDiskB);
    connect(ui->actionWrite_protect_B, &QAction::changed, this, &MainWindow::onMenuMediaWriteProtectB);
    connect(ui->actionInsert_cartridge, &QAction::triggered, this, &MainWindow::onMenuMediaInsertCartridge);
    connect(ui->actionRemove_cartridge, &QAction::triggered, this, &MainWindow::onMenuMediaRemoveCartridge);
    connect(ui->actionInsert_blank_cartridge, &QAction::triggered, this, &MainWindow::onMenuMediaInsertBlankCartridge);
}

// Status bar

void MainWindow::buildStatusBar() {
    // The images are loaded first because the chips built below use them at once. All chips must
    // exist before the naming and placing loops near the end, which go through the member
    // pointers.
    QStatusBar* bar = statusBar();
    bar->setSizeGripEnabled(false);
    bar->setFixedHeight(45);
    bar->setStyleSheet(QStringLiteral("QStatusBar::item { border: none; }"));

    driveDiscPixmap = QPixmap(QStringLiteral(":/images/drive_disc.png"));
    driveEmptyPixmap = QPixmap(QStringLiteral(":/images/drive_empty.png"));
    // Rendered at 14 by 6, the same size as the lamp label that createDriveChip makes.
    ledOnPixmap = QIcon(QStringLiteral(":/images/led_on.png")).pixmap(14, 6);
    ledOffPixmap = QIcon(QStringLiteral(":/images/led_off.png")).pixmap(14, 6);
    cartridgeFullPixmap = QPixmap(QStringLiteral(":/images/cartridge_full.png"));
    cartridgeEmptyPixmap = QPixmap(QStringLiteral(":/images/cartridge_empty.png"));
    tapeDeckPixmap = QPixmap(QStringLiteral(":/images/tape_deck.png"));

    // The window is only a temporary parent; the placing loop below hands the chip over to the
    // status bar.
    tapeChip = new QWidget(this);
    tapeChip->setObjectName(QStringLiteral("tapeChip"));
    tapeChip->setFixedSize(tapeChipWidth, chipHeight);
    chipLabel(tapeChip, QRect(0, 0, tapeChipWidth, chipHeight))->setPixmap(tapeDeckPixmap);
    tapeProgressBar = new QWidget(tapeChip);
    // Width 0 means nothing has been played yet. updateMediaIndicators widens the bar and leaves
    // its other three values alone.
    tapeProgressBar->setGeometry(progressX, progressY, 0, progressHeight);
    tapeProgressBar->setStyleSheet(QStringLiteral("background-color: #986E30;"));
    tapeNameLabel = nameLabel(tapeChip, QRect(8, 5, 140, 14), tapeNameStyle);
    // The cover is the deck's own picture of an unlit lamp, laid over the lamp it shows.
    QPixmap cover = tapeDeckPixmap.copy(60, 5, 10, 9);
    {
        QPainter painter(&cover);
        // The colour is #986E30 in decimal, the same as the progress bar and the tape name. The
        // fill covers nine of the ten columns, so the rightmost one keeps the copied picture.
        painter.fillRect(0, 0, 9, 9, QColor(152, 110, 48));
    }
    // The motor display works by covering: the cover is visible while the motor is off and hidden
    // while it runs, which uncovers the lamp in the deck picture.
    tapeLampCover = chipLabel(tapeChip, QRect(11, 22, 10, 9));
    tapeLampCover->setPixmap(cover);
    tapeDropHighlight = dropHighlight(tapeChip);
    // The two zones share the right edge of the chip: rewind takes y 2 to 19, insert and remove y
    // 21 to 38, with a gap of two pixels between them.
    tapeRewindZone = clickZone(tapeChip, QRect(155, 2, 31, 17), tr("Rewind"), this);
    tapeInsertZone = clickZone(tapeChip, QRect(155, 21, 31, 17), tr("Insert / remove tape"), this);

    createDriveChip(0);
    createDriveChip(1);

    cartChip = new QWidget(this);
    cartChip->setObjectName(QStringLiteral("cartChip"));
    cartChip->setFixedSize(cartChipWidth, chipHeight);
    // The cartridge chip has no click zone; the whole chip reacts to a press, so the hand cursor
    // is set on the chip itself.
    cartChip->setCursor(Qt::PointingHandCursor);
    cartPictureLabel = chipLabel(cartChip, QRect(0, 0, cartChipWidth, chipHeight));
    cartPictureLabel->setPixmap(cartridgeEmptyPixmap);
    cartNameLabel = nameLabel(cartChip, QRect(26, 13, 97, 14), nameStyle);
    cartDropHighlight = dropHighlight(cartChip);

    // Named for the tests; the drive chips share the name driveChip.
    const std::pair<QObject*, const char*> parts[] = {
        {tapeLampCover, "tapeLampCover"},
        {tapeNameLabel, "tapeNameLabel"},
        {tapeProgressBar, "tapeProgressBar"},
        {tapeDropHighlight, "tapeDropHighlight"},
        {tapeRewindZone, "tapeRewindZone"},
        {tapeInsertZone, "tapeInsertZone"},
        {cartPictureLabel, "cartPictureLabel"},
        {cartNameLabel, "cartNameLabel"},
        {cartDropHighlight, "cartDropHighlight"},
        {drivePictureLabelA, "drivePictureLabelA"},
        {driveLedLabelA, "driveLedLabelA"},
        {driveNameLabelA, "driveNameLabelA"},
        {driveDropHighlightA, "driveDropHighlightA"},
        {driveInsertZoneA, "driveInsertZoneA"},
        {drivePictureLabelB, "drivePictureLabelB"},
        {driveLedLabelB, "driveLedLabelB"},
        {driveNameLabelB, "driveNameLabelB"},
        {driveDropHighlightB, "driveDropHighlightB"},
        {driveInsertZoneB, "driveInsertZoneB"},
    };
    for (const auto& [part, name] : parts) part->setObjectName(QString::fromLatin1(name));
    // The filter on the chips sees the drag and drop events of all four. Mouse presses on the chip
    // itself matter only for the cartridge; the others use their zones.
    for (QWidget* chip : {cartChip, tapeChip, driveChipA, driveChipB}) chip->installEventFilter(this);
    int x = 3;
    for (QWidget* chip : {tapeChip, driveChipA, driveChipB, cartChip}) {
        chip->setAcceptDrops(true);
        // Changing the parent hides a widget, so the show() below is needed even for a chip that
        // was visible before.
        chip->setParent(bar);
        chip->move(x, 2);
        chip->show();
        // Chips stand 5 pixels apart: the tape at 3, the drives at 194 and 385, the cartridge at
        // 576. That leaves x at 576 + 149 + 5 = 730 for the buttons.
        x += chip->width() + 5;
    }

    // The x of the last pixel column of the buttons. With x at 730 the width is 764 + 1 - 730 =
    // 35, so wider chips would squeeze the buttons.
    constexpr int buttonsRight = 764;
    auto* pause = new QPushButton(QStringLiteral("PAUSE"), bar);
    pause->setGeometry(x, 2, buttonsRight + 1 - x, 19);
    pause->setCheckable(true);
    auto* reset = new QPushButton(QStringLiteral("RESET"), bar);
    reset->setGeometry(x, 23, buttonsRight + 1 - x, 19);
    for (QPushButton* button : {pause, reset}) {
        // A click must not move the keyboard focus to the button; typing stays with the widget
        // that had it.
        button->setFocusPolicy(Qt::NoFocus);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QString::fromLatin1(buttonStyle));
    }
    pause->setObjectName(QStringLiteral("pauseButton"));
    reset->setObjectName(QStringLiteral("resetButton"));
    // The action holds the pause state. A click triggers it, and its toggled signal sets the
    // button, also when the pause comes from the menu. setChecked() does not emit clicked, so the
    // two connections cannot chase each other.
    connect(pause, &QPushButton::clicked, ui->actionPause_game, &QAction::trigger);
    connect(ui->actionPause_game, &QAction::toggled, pause, &QPushButton::setChecked);
    connect(reset, &QPushButton::clicked, ui->actionReset, &QAction::trigger);
    pause->show();
    reset->show();
}

// Builds the chip from local pointers and stores them at the end: 0 fills the members of drive A,
// any other number those of drive B.
void MainWindow::createDriveChip(int drive) {
    auto* chip = new QWidget(this);
    chip->setObjectName(QStringLiteral("driveChip"));
    // Must come before dropHighlight, which reads the chip's width.
    chip->setFixedSize(driveChipWidth, chipHeight);
    QLabel* picture = chipLabel(chip, QRect(0, 0, driveChipWidth, chipHeight));
    picture->setPixmap(driveEmptyPixmap);
    QLabel* led = chipLabel(chip, QRect(12, 29, 14, 6));
    led->setScaledContents(true);
    led->setPixmap(ledOffPixmap);
    QLabel* name = nameLabel(chip, QRect(44, 10, 121, 14), nameStyle);
    QLabel* highlight = dropHighlight(chip);
    QWidget* zone = clickZone(chip, QRect(146, 24, 38, 16), tr("Insert / remove disc"), this);
    (drive ? driveChipB : driveChipA) = chip;
    (drive ? drivePictureLabelB : drivePictureLabelA) = picture;
    (drive ? driveLedLabelB : driveLedLabelA) = led;
    (drive ? driveNameLabelB : driveNameLabelA) = name;
    (drive ? driveDropHighlightB : driveDropHighlightA) = highlight;
    (drive ? driveInsertZoneB : driveInsertZoneA) = zone;
}

// Redraws one chip after its medium changed. The tooltip is read from the controller's path and
// entry, so these must already hold the new medium when the signal is emitted; the text is only
// what the chip displays.
void MainWindow::onMediaChanged(MediaSlot slot, const QString& text) {
    // An empty slot is reported either by an empty text or by the literal "<Empty>"; both hide the
    // name and show the empty picture.
    const bool empty = text.isEmpty() || text == QStringLiteral("<Empty>");
    QLabel* name = nullptr;
    switch (slot) {
    case MediaSlot::Tape:
        tapeChip->setToolTip(formatMediaTooltip(mediaController->tapePath, mediaController->tapeEntry));
        name = tapeNameLabel;
        shownTapeMotor = true;
        // No real percentage is -1, so the next updateMediaIndicators call finds a difference and
        // sets the bar for the new tape.
        shownTapePercent = -1;
        tapeProgressBar->setGeometry(progressX, progressY, 0, progressHeight);
        break;
    case MediaSlot::DiskA:
        driveChipA->setToolTip(formatMediaTooltip(mediaController->diskAPath, mediaController->diskAEntry));
        drivePictureLabelA->setPixmap(empty ? driveEmptyPixmap : driveDiscPixmap);
        name = driveNameLabelA;
        break;
    case MediaSlot::DiskB:
        driveChipB->setToolTip(formatMediaTooltip(mediaController->diskBPath, mediaController->diskBEntry));
        drivePictureLabelB->setPixmap(empty ? driveEmptyPixmap : driveDiscPixmap);
        name = driveNameLabelB;
        break;
    case MediaSlot::Cartridge:
        cartChip->setToolTip(formatMediaTooltip(mediaController->cartridgePath, mediaController->cartridgeEntry));
        cartPictureLabel->setPixmap(empty ? cartridgeEmptyPixmap : cartridgeFullPixmap);
        name = cartNameLabel;
        break;
    }
    // The text is set even for an empty slot; hiding the label is what keeps "<Empty>" off the
    // chip.
    name->setVisible(!empty);
    setChipText(name, text);
}

void MainWindow::updateMediaIndicators() {
    // Works on one snapshot and compares it with what is shown. A label is touched only when its
    // value differs, so frequent calls cost no needless repainting.
    const MediaIndicators now = mediaIndicators();
    if (now.ledA != shownLedA) {
        shownLedA = now.ledA;
        driveLedLabelA->setPixmap(shownLedA ? ledOnPixmap : ledOffPixmap);
    }
    if (now.ledB != shownLedB) {
        shownLedB = now.ledB;
        driveLedLabelB->setPixmap(shownLedB ? ledOnPixmap : ledOffPixmap);
    }
    if (now.tapeMotor != shownTapeMotor) {
        shownTapeMotor = now.tapeMotor;
        tapeLampCover->setVisible(!shownTapeMotor);
    }
    // Without a tape the bar is empty, whatever position the indicators still report.
    const int percent = mediaController->tapePath.isEmpty() ? 0 : now.tapePercent;
    if (percent != shownTapePercent) {
        shownTapePercent = percent;
        // Multiplies before dividing, since percent / 100 in integers would be 0 up to 99. At 50
        // percent the width is 50 * 124 / 100 = 62, at 100 percent the full 124.
        tapeProgressBar->setGeometry(progressX, progressY, percent * progressWidth / 100, progressHeight);
    }
}

// Clicks and drops

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Each press handled here returns true, so it goes no further. The mouse button is not looked
    // at: a right click does the same as a left one.
    if (event->type() == QEvent::MouseButtonPress) {
        // The cartridge toggles on cartridgeMode, while the tape and the drives below toggle on
        // whether the controller has a path for them.
        if (watched == cartChip) {
            if (cartridgeMode)
                onMenuMediaRemoveCartridge();
            else
                onMenuMediaInsertCartridge();
            return true;
        }
        if (watched == tapeRewindZone) {
            rewindTape();
            return true;
        }
        if (watched == tapeInsertZone) {
            if (mediaController->tapePath.isEmpty())
                onMenuMediaInsertTape();
            else
                onMenuMediaRemoveTape();
            return true;
        }
        if (watched == driveInsertZoneA || watched == driveInsertZoneB) {
            const bool a = watched == driveInsertZoneA;
            if ((a ? mediaController->diskAPath : mediaController->diskBPath).isEmpty())
                a ? onMenuMediaInsertDiskA() : onMenuMediaInsertDiskB();
            else
                a ? onMenuMediaRemoveDiskA() : onMenuMediaRemoveDiskB();
            return true;
        }
    }
    // Only these three event types are taken over, and only on a chip. Everything else, including
    // drag moves and events of the click zones, goes on to the base class.
    const QEvent::Type type = event->type();
    if ((type == QEvent::DragEnter || type == QEvent::DragLeave || type == QEvent::Drop) &&
        (watched == tapeChip || watched == driveChipA || watched == driveChipB || watched == cartChip))
        return chipDragEvent(watched, event);
    return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::chipDragEvent(QObject* chip, QEvent* event) {
    // The chip must be one of the four, because anything unknown would fall through to the
    // cartridge slot.
    const MediaSlot slot = chip == tapeChip     ? MediaSlot::Tape
                           : chip == driveChipA ? MediaSlot::DiskA
                           : chip == driveChipB ? MediaSlot::DiskB
                                                : MediaSlot::Cartridge;
    QLabel* highlight = slot == MediaSlot::Tape    ? tapeDropHighlight
                        : slot == MediaSlot::DiskA ? driveDropHighlightA
                        : slot == MediaSlot::DiskB ? driveDropHighlightB
                                                   : cartDropHighlight;
    // Has to be settled before the cast below: a drag-leave event is no QDropEvent, whereas a
    // drag-enter event derives from it and may share the code.
    if (event->type() == QEvent::DragLeave) {
        highlight->hide();
        return true;
    }
    auto* drop = static_cast<QDropEvent*>(event);
    QString path;
    if (drop->mimeData()) {
        // Only the first local file counts. Further files and web addresses in the same drag are
        // passed over.
        for (const QUrl& url : drop->mimeData()->urls()) {
            if (url.isLocalFile()) {
                path = url.toLocalFile();
                break;
            }
        }
    }
    // "GAME.DSK" gives "dsk" and "a.b.zip" gives "zip". With no local file the path is empty,
    // which the test below refuses.
    const QString suffix = QFileInfo(path).suffix().toLower();
    const QStringList& types = slotKind(slot).types;
    if (path.isEmpty() || !(types.contains(suffix) || suffix == QStringLiteral("zip"))) {
        drop->ignore();
        return true;
    }
    // The decision rests on the file name alone; neither the file nor the archive is opened while
    // the drag is only hovering.
    if (event->type() == QEvent::DragEnter) {
        drop->setDropAction(drop->proposedAction());
        drop->accept();
        highlight->show();
        return true;
    }
    highlight->hide();
    const ModalLoop loop(this);
    QString entry;
    if (suffix == QStringLiteral("zip")) {
        entry = chooseZipEntry(this, path, types);
        // No entry chosen: the slot keeps its medium and the drop is not marked as accepted here.
        if (entry.isEmpty()) return true;
    }
    insertMedium(slot, path, entry);
    // The drop is accepted even if the insert failed, since insertMedium has reported the failure
    // by then.
    drop->setDropAction(drop->proposedAction());
    drop->accept();
    return true;
}

// Menu commands

bool MainWindow::insertMedium(MediaSlot slot, const QString& path, const QString& entry) {
    // The common path for the file dialogs, drops and new blank discs. It returns whether the
    // medium is in; when it is not, the user gets a message, unless the controller gave no reason.
    QString error;
    bool inserted = false;
    switch (slot) {
    case MediaSlot::Tape: inserted = mediaController->insertTape(path, entry, &error); break;
    case MediaSlot::DiskA: inserted = mediaController->insertDiskA(path, entry, &error); break;
    case MediaSlot::DiskB: inserted = mediaController->insertDiskB(path, entry, &error); break;
    case MediaSlot::Cartridge: inserted = mediaController->insertCartridge(path, entry, &error); break;
    }
    // For an archive the name of the entry is passed, as its suffix describes the image and the
    // archive's own suffix would say nothing.
    if (inserted && slot == MediaSlot::Cartridge) noteRawCartridge(entry.isEmpty() ? path : entry);
    // A failure with an empty error is passed on without a box.
    if (inserted || error.isEmpty()) return inserted;
    // Two failures need different words: either the old medium could not be saved and blocks the
    // slot, or the new file itself could not be loaded.
    if (mediaController->oldMediumNotSaved()) {
        const QString what = slot == MediaSlot::Cartridge ? tr("the cartridge")
                             : slot == MediaSlot::DiskB   ? tr("the disc in drive B")
                                                          : tr("the disc in drive A");
        warn(this, tr(slotKind(slot).title),
             tr("The changes to %1 could not be saved, so %2 was not loaded.")
                 .arg(what, formatMediaTooltip(path, entry)),
             error);
    } else {
        warnLoadFailure(slot, path, entry, error);
    }
    return false;
}

// A raw image is what a .bin holds; any other file without the header may be no cartridge at
// all, and the machine then runs whatever its bytes are.
void MainWindow::noteRawCartridge(const QString& name) {
    const QFileInfo file(name);
    // The suffix is compared without regard to case: a raw "GAME.BIN" stays silent, while a raw
    // "game.cpr" gets the note. The note goes to the status bar and does not interrupt the
    // machine.
    if (!mediaController->cartridgeIsRaw() || file.suffix().compare(QLatin1String("bin"), Qt::CaseInsensitive) == 0)
        return;
    showStatusNote(tr("%1 has no cartridge header: it was loaded as a raw image.").arg(file.fileName()));
}

// Shared by insertMedium and rewindTape, so a tape that fails on rewinding is reported in the same
// way as one that fails on loading.
void MainWindow::warnLoadFailure(MediaSlot slot, const QString& path, const QString& entry, const QString& reason) {
    warn(this, tr(slotKind(slot).title), tr("Could not load %1.").arg(formatMediaTooltip(path, entry)), reason);
}

// Works in two ways: normally the note is a separate window that blocks nothing, but while discs
// are flushed for quitting it must be closed before the flush goes on. The text is logged in both
// cases.
void MainWindow::showMediaNote(MediaSlot, const QString& text) {
    qWarning("%s", qPrintable(text));
    auto* box = new QMessageBox(QMessageBox::Information, windowTitle(), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("mediaNote"));
    // The box is on the heap because in the normal case it outlives this method; closing it
    // deletes it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    markNoteWritten(box);
    if (quittingWithMedia) {
        // The settings name the file the note names, before the note waits to be read.
        writeSettings();
        // With delete-on-close set, exec() deletes the box before it returns, so the box must not
        // be touched afterwards.
        box->exec();
        return;
    }
    box->setModal(false);
    box->show();
}

void MainWindow::askAndInsert(MediaSlot slot) {
    const ModalLoop loop(this);
    const SlotKind& kind = slotKind(slot);
    // A reference into the settings, so the assignment below stores the folder for next time. Both
    // drives share one folder.
    QString& folder = slot == MediaSlot::Tape        ? settings.tapeDir
                      : slot == MediaSlot::Cartridge ? settings.cartridgeDir
                                                     : settings.diskDir;
    const QString path = QFileDialog::getOpenFileName(this, tr(kind.title), startFolder(folder, kind.folder),
                                                      tr(kind.filter), nullptr, QFileDialog::DontUseNativeDialog);
    if (path.isEmpty()) return;
    // Remembered before anything is loaded, so the folder is kept even if the zip chooser is
    // cancelled or the file turns out to be unusable.
    folder = QFileInfo(path).absolutePath();
    QString entry;
    if (isZipPath(path)) {
        entry = chooseZipEntry(this, path, kind.types);
        // Leaving the archive chooser without an entry ends the command with the old medium still
        // in place.
        if (entry.isEmpty()) return;
    }
    insertMedium(slot, path, entry);
}

void MainWindow::onMenuMediaInsertTape() { askAndInsert(MediaSlot::Tape); }
void MainWindow::onMenuMediaInsertDiskA() { askAndInsert(MediaSlot::DiskA); }
void MainWindow::onMenuMediaInsertDiskB() { askAndInsert(MediaSlot::DiskB); }
void MainWindow::onMenuMediaInsertCartridge() { askAndInsert(MediaSlot::Cartridge); }

// Unlike the disc and cartridge commands, this one gets no error back and so has nothing to
// report.
void MainWindow::onMenuMediaRemoveTape() { mediaController->ejectTape(); }

void MainWindow::onMenuMediaRemoveDiskA() {
    // askSaveElsewhere uses this text as its title if the eject has to ask about changes. The
    // rollback restores the former value on every way out.
    const QScopedValueRollback asking(mediaOperation, tr("Remove disc"));
    QString error;
    // An eject that fails without a reason shows nothing here; only a real save error brings up
    // the box.
    if (!mediaController->ejectDiskA(&error) && !error.isEmpty())
        warn(this, tr("Remove disc"), tr("The changes to the disc in drive A could not be saved; it stays in."), error);
}

void MainWindow::onMenuMediaRemoveDiskB() {
    const QScopedValueRollback asking(mediaOperation, tr("Remove disc"));
    QString error;
    if (!mediaController->ejectDiskB(&error) && !error.isEmpty())
        warn(this, tr("Remove disc"), tr("The changes to the disc in drive B could not be saved; it stays in."), error);
}

void MainWindow::onMenuMediaRemoveCartridge() {
    // Any question asked during the eject then carries "Remove cartridge" as its title and not the
    // load title of the slot.
    const QScopedValueRollback asking(mediaOperation, tr("Remove cartridge"));
    QString error;
    if (!mediaController->ejectCartridge(&error) && !error.isEmpty())
        warn(this, tr("Remove cartridge"), tr("The changes to the cartridge could not be saved; it stays in."), error);
}

void MainWindow::onMenuMediaWriteProtectA() {
    // Drive A is index 0 here, as in createDriveChip.
    mediaController->setWriteProtected(0, ui->actionWrite_protect_A->isChecked());
}

void MainWindow::onMenuMediaWriteProtectB() {
    mediaController->setWriteProtected(1, ui->actionWrite_protect_B->isChecked());
}

void MainWindow::rewindTape() {
    QString error;
    // The controller's path and entry are read after the attempt, so the message names the tape
    // that the controller holds at that moment.
    if (!mediaController->rewindTape(&error))
        warnLoadFailure(MediaSlot::Tape, mediaController->tapePath, mediaController->tapeEntry, error);
}

// Blank media

void MainWindow::onMenuMediaInsertBlankCartridge() {
    const QString title = tr("New blank cartridge");
    const QScopedValueRollback asking(mediaOperation, title);
    // Lives to the end of the method and so covers the file dialog and the warning alike.
    const ModalLoop loop(this);
    const QString path =
        chooseSaveFile(this, title, startFolder(settings.cartridgeDir, "/CPR"), tr("Cartridge Files (*.cpr)"),
                       appendSuffix(QStringLiteral(".cpr")), mediaFilesRefused());
    if (path.isEmpty()) return;
    settings.cartridgeDir = QFileInfo(path).absolutePath();
    // The suggested folder may not exist yet, for instance the "/CPR" folder below the data
    // folder, so it is created before the file is written.
    QDir().mkpath(settings.cartridgeDir);
    QString error;
    if (!mediaController->insertBlankCartridge(path, &error) && !error.isEmpty())
        warn(this, title, tr("Could not write %1").arg(path), error);
}

// Runs in four steps: choose the file, choose the layout, write the image, then insert it into
// drive A like any other disc. Cancelling either dialog ends it before writeBlankDisc is called.
void MainWindow::onMenuMediaNewBlankDiskA() {
    const QString title = tr("New blank disc");
    const QScopedValueRollback asking(mediaOperation, title);
    const ModalLoop loop(this);
    const QString path = chooseSaveFile(this, title, startFolder(settings.diskDir, "/DSK"), tr("DSK Files (*.dsk)"),
                                        appendSuffix(QStringLiteral(".dsk")), mediaFilesRefused());
    if (path.isEmpty()) return;
    // Stored before the layout dialog, so the folder is remembered even if that dialog is
    // cancelled.
    settings.diskDir = QFileInfo(path).absolutePath();

    // The dialog is on the stack and owns its groups and buttons. The button lists below hold
    // plain pointers that are valid only as long as it lives.
    QDialog options(this);
    options.setObjectName(QStringLiteral("blankDiscOptions"));
    options.setWindowTitle(title);
    auto* column = new QVBoxLayout(&options);
    QList<QRadioButton*> tracks, sides, formats;
    column->addWidget(createRadioGroup(&options, tr("Tracks"), {tr("40"), tr("80")}, tracks));
    column->addWidget(createRadioGroup(&options, tr("Sides"), {tr("Single"), tr("Double")}, sides));
    column->addWidget(createRadioGroup(&options, tr("Format"), {tr("DATA"), tr("SYSTEM"), tr("VENDOR")}, formats));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &options);
    connect(buttons, &QDialogButtonBox::accepted, &options, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &options, &QDialog::reject);
    column->addWidget(buttons);
    if (options.exec() != QDialog::Accepted) return;

    // The indexes follow the label order given above: 0 DATA, 1 SYSTEM, 2 VENDOR. Reordering the
    // labels means changing this choice as well.
    const BlankDiscFormat format = formats[1]->isChecked()   ? BlankDiscFormat::System
                                   : formats[2]->isChecked() ? BlankDiscFormat::Vendor
                                                             : BlankDiscFormat::Data;
    QString error;
    // The second argument is true for 40 tracks, the next is the number of sides. With the dialog
    // left as it opens, the call gets true, 1 and Data.
    if (!mediaController->writeBlankDisc(path, tracks[0]->isChecked(), sides[0]->isChecked() ? 1 : 2, format, &error)) {
        if (!error.isEmpty()) warn(this, title, tr("Could not write %1").arg(path), error);
        return;
    }
    // The empty entry marks a plain file. Going through insertMedium means that a disc which
    // cannot be inserted is reported as usual.
    insertMedium(MediaSlot::DiskA, path, {});
}

// Changed media from archives

ArchiveCopyChoice MainWindow::askArchiveCopy(MediaSlot slot, const QString& entry) {
    const bool cartridge = slot == MediaSlot::Cartridge;
    const QString what = cartridge                  ? tr("The cartridge")
                         : slot == MediaSlot::DiskA ? tr("The disc in drive A")
                                                    : tr("The disc in drive B");
    // The suggested name comes from the entry. A cartridge keeps its kind, so "GAME.BIN" leads to
    // the suffix ".bin", while a disc is given ".dsk".
    return askSaveElsewhere(
        slot, QStringLiteral("archiveCopyQuestion"), tr("%1 (%2, from an archive) has changed.").arg(what, entry),
        tr("The archive itself is never rewritten. Save the changes as a file of their own?"), zipMemberFileName(entry),
        u'.' + (cartridge ? QFileInfo(entry).suffix().toLower() : QStringLiteral("dsk")));
}

// Asked when a disc's changes could not be written back. It gathers the name to suggest and the
// state of the drive, then leaves the dialog to askSaveElsewhere.
ArchiveCopyChoice MainWindow::askUnsavedDisc(MediaSlot slot, const QString& reason) {
    const bool a = slot == MediaSlot::DiskA;
    const QString& entry = a ? mediaController->diskAEntry : mediaController->diskBEntry;
    const QString& path = a ? mediaController->diskAPath : mediaController->diskBPath;
    // A plain file suggests its own name, and a disc from an archive the name of its entry, not
    // that of the archive.
    const QString fileName = entry.isEmpty() ? QFileInfo(path).fileName() : zipMemberFileName(entry);
    bool fileSystemGone;
    {
        // The lock covers this one read and is released at the closing brace. Held any longer, it
        // would stay taken until the user had answered the question below.
        MachineLock lock;
        fileSystemGone = fdc.drives[a ? 0 : 1].fileSystemGone();
    }
    return askSaveElsewhere(slot, QStringLiteral("discWriteBackFailed"),
                            a ? tr("The changes to the disc in drive A could not be saved.")
                              : tr("The changes to the disc in drive B could not be saved."),
                            tr("%1\nSave the disc as another file, or discard its changes?").arg(reason), fileName,
                            QStringLiteral(".dsk"), fileSystemGone);
}

// Asks in two stages, first what to do and then where to save. It writes no media itself: the
// choice and the path go back to the caller.
ArchiveCopyChoice MainWindow::askSaveElsewhere(MediaSlot slot, const QString& objectName, const QString& text,
                                               const QString& informative, const QString& fileName,
                                               const QString& suffix, bool fileSystemGone) {
    const ModalLoop loop(this);
    if (quitRunning) writeSettings();
    const bool cartridge = slot == MediaSlot::Cartridge;
    // The title is the running operation, such as "Quit" or "Remove disc". With none set, the
    // question arose from loading, and the slot's load title is used.
    QMessageBox box(QMessageBox::Question, mediaOperation.isEmpty() ? tr(slotKind(slot).title) : mediaOperation, text,
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setObjectName(objectName);
    box.setInformativeText(informative);
    box.setDefaultButton(QMessageBox::Save);
    const int answer = box.exec();
    if (answer == QMessageBox::Discard) return {ArchiveCopyChoice::Discard, {}};
    // Any answer other than Save or Discard counts as Cancel, so changes are dropped only on an
    // explicit Discard.
    if (answer != QMessageBox::Save) return {ArchiveCopyChoice::Cancel, {}};
    QString& folder = cartridge ? settings.cartridgeDir : settings.diskDir;
    // If the file system of the disc's file is gone, the stored folder is passed over and the
    // dialog starts in the default folder below the data folder.
    const QString start =
        QDir(startFolder(fileSystemGone ? QString() : folder, cartridge ? "/CPR" : "/DSK")).filePath(fileName);
    const QString path = chooseSaveFile(this, tr("Save changes"), start,
                                        tr(cartridge ? "Cartridge Files (*.cpr *.bin)" : "DSK Files (*.dsk)"),
                                        appendSuffix(suffix), mediaFilesRefused());
    // Backing out of the file dialog cancels the whole operation; it does not mean Discard.
    if (path.isEmpty()) return {ArchiveCopyChoice::Cancel, {}};
    folder = QFileInfo(path).absolutePath();
    return {ArchiveCopyChoice::Save, path};
}

// Returns the reason why a path may not be written to, or an empty string if there is none. The
// controller is asked first, then the files open in the workbench.
QString MainWindow::outputRefusal(const QString& path) const {
    if (const QString refusal = mediaController->outputRefusal(path); !refusal.isEmpty()) return refusal;
    // The workbench window may not have been created; then it has no open files to protect.
    if (!assemblerWindow) return {};
    // Files are compared through sameFile and not as text, with both names in the encoding of the
    // file system.
    const std::string target = QFile::encodeName(path).toStdString();
    for (const QString& open : assemblerWindow->openFiles())
        if (sameFile(QFile::encodeName(open).toStdString(), target))
            return MediaController::refusalText(path, tr("a file open in the workbench"));
    return {};
}

// The returned function captures this, so it must not be called after the window is gone.
SaveRefusal MainWindow::mediaFilesRefused() const {
    // Made before the controller for the Debugger: the controller is looked up when asked.
    return [this](const QString& path) { return outputRefusal(path); };
}

// Start and Quit

void MainWindow::reinsertPreviousMedia() {
    // No messages at start-up: a medium that is gone or no longer loads is left out.
    const struct {
        MediaSlot slot;
        // References into the settings, not copies; the table is only used within this method.
        const QString& path;
        const QString& entry;
    } previous[] = {
        {MediaSlot::DiskA, settings.diskAPath, settings.diskAEntry},
        {MediaSlot::DiskB, settings.diskBPath, settings.diskBEntry},
        {MediaSlot::Tape, settings.tapePath, settings.tapeEntry},
        {MediaSlot::Cartridge, settings.cartridgePath, settings.cartridgeEntry},
    };
    for (const auto& medium : previous) {
        // This looks at the file or archive itself. Whether the entry is still inside the archive
        // only shows when it is inserted.
        if (medium.path.isEmpty() || !QFileInfo::exists(medium.path)) continue;
        QString error;
        bool inserted = false;
        switch (medium.slot) {
        case MediaSlot::Tape: inserted = mediaController->insertTape(medium.path, medium.entry, &error); break;
        case MediaSlot::DiskA: inserted = mediaController->insertDiskA(medium.path, medium.entry, &error); break;
        case MediaSlot::DiskB: inserted = mediaController->insertDiskB(medium.path, medium.entry, &error); break;
        case MediaSlot::Cartridge:
            inserted = mediaController->insertCartridge(medium.path, medium.entry, &error);
            break;
        }
        // The controller is called directly because insertMedium would open a box. A failure is
        // logged, and the loop goes on to the next medium.
        if (!inserted) qWarning("%s", qPrintable(error));
    }
}

// True means that quitting may go on, either because the cartridge was saved or because the user
// agreed to lose the changes.
bool MainWindow::flushCartridge() {
    QString error;
    if (mediaController->flushCartridge(&error)) return true;
    // Written before the box waits for an answer, as in warn.
    writeSettings();
    QMessageBox box(QMessageBox::Warning, tr("Quit"), tr("The changes to the cartridge could not be saved."),
                    QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setInformativeText(error);
    // Cancel is the default, so pressing Enter without reading does not throw the changes away.
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Discard;
}

// Returns false if the window has to stay open. Changed media from archives come first, then the
// cartridge, then the discs, and the first step that fails or is cancelled ends the sequence.
bool MainWindow::saveMediaBeforeQuit() {
    const QScopedValueRollback asking(mediaOperation, tr("Quit"));
    // Makes warn and askSaveElsewhere write the settings before they wait. Both rollbacks reset
    // their members on the early returns too, so a cancelled quit leaves no trace of them.
    const QScopedValueRollback quitting(quitRunning, true);
    QString error;
    if (!mediaController->keepChangedArchiveMedia(&error)) {
        if (!error.isEmpty()) warn(this, tr("Quit"), tr("The changes could not be saved."), error);
        return false;
    }
    if (!flushCartridge()) return false;
    // A disc that fails is asked about (askUnsavedDisc); what is left belongs to no drive the
    // window shows.
    quittingWithMedia = true;
    bool cancelled = false;
    // A failure in this list is only logged and does not stop the quit; only the cancelled flag
    // does. The surrounding flag makes notes that arrive during the flush wait to be read.
    for (const QString& failure : mediaController->flushDiscs(&cancelled)) qWarning("%s", qPrintable(failure));
    quittingWithMedia = false;
    return !cancelled;
}

// Path and entry of a slot belong together and are copied as a pair: reinsertPreviousMedia passes
// both on at the next start, and a path with the wrong entry would point to another image.
void MainWindow::copyMediaStateToSettings() {
    settings.diskAPath = mediaController->diskAPath;
    settings.diskBPath = mediaController->diskBPath;
    settings.tapePath = mediaController->tapePath;
    settings.cartridgePath = mediaController->cartridgePath;
    settings.diskAEntry = mediaController->diskAEntry;
    settings.diskBEntry = mediaController->diskBEntry;
    settings.tapeEntry = mediaController->tapeEntry;
    settings.cartridgeEntry = mediaController->cartridgeEntry;
}

// Flushes the two drives directly and asks nothing. A failure on the first drive is logged and
// does not keep the second from being flushed.
void MainWindow::flushDiscDrives() {
    for (DiscDrive* drive : {&fdc.drives[0], &fdc.drives[1]}) {
        std::string error;
        if (!drive->flushImage(&error)) qWarning("%s", error.c_str());
    }
}
