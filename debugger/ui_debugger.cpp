/*
 * Builds the debugger dialog: the Z80, Gate Array and CRTC panels, the stack, the listing with its
 * view options, and the memory table. setupUi places the panels at fixed positions in the dialog,
 * while layouts arrange the fields inside a panel, and it stores the widgets in Ui_Debugger's
 * members. The helpers at the top give a widget its parent and object name but no text.
 * retranslateUi then supplies the texts, so it must run after the widgets exist, and connecting
 * slots by name comes last because it relies on the object names.
 */
#include "debugger/ui_debugger.h"

#include <QCoreApplication>
#include <QSpacerItem>

namespace {

QFont monoFont(bool bold = false) {
    QFont font(QString::fromLatin1(debuggerMonoFamily));
    font.setPointSize(9);
    if (bold) font.setWeight(QFont::Bold);
    return font;
}

// The name is more than a tag: findChild and connectSlotsByName look widgets up by it. The label
// stays empty until retranslateUi or the dialog's owner sets its text.
QLabel* makeLabel(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    return l;
}

// A panel field: centred, 17 pixels high, at most `length` characters.
QLineEdit* field(QWidget* parent, const char* name, int length, int maxWidth = QWIDGETSIZE_MAX) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setFixedHeight(17);
    e->setMaximumWidth(maxWidth);
    // A length of 0 keeps Qt's own limit of 32767 characters, as txtNOPS does.
    if (length > 0) e->setMaxLength(length);
    e->setAlignment(Qt::AlignCenter);
    return e;
}

QCheckBox* check(QWidget* parent, const char* name) {
    auto* c = new QCheckBox(parent);
    c->setObjectName(QLatin1String(name));
    // Keeps a box out of the Tab order and from taking the keyboard focus on a click; the click
    // itself still changes the box.
    c->setFocusPolicy(Qt::NoFocus);
    return c;
}

// The layout that receives a spacer owns it. This one takes up spare width, vSpacer spare height,
// so the widgets around them stay packed.
QSpacerItem* hSpacer() { return new QSpacerItem(4, 1, QSizePolicy::Expanding, QSizePolicy::Minimum); }
QSpacerItem* vSpacer() { return new QSpacerItem(1, 4, QSizePolicy::Minimum, QSizePolicy::Expanding); }

// The context string is part of the lookup key for translations; where none is found, translate
// returns the text itself.
QString tr(const char* text) { return QCoreApplication::translate("Debugger", text); }

} // namespace

void Ui_Debugger::setupUi(QDialog* dialog) {
    if (dialog->objectName().isEmpty()) dialog->setObjectName("Debugger");
    // The children below have fixed positions for this size: the Gate Array panel ends at x = 831,
    // 10 pixels from the right edge.
    dialog->resize(841, 564);
    dialog->setWindowModality(Qt::NonModal);
    dialog->setModal(false);
    dialog->setEnabled(true);
    dialog->setContextMenuPolicy(Qt::NoContextMenu);
    dialog->setWindowOpacity(1.0);
    const QString mono = QString::fromLatin1(debuggerMonoFamily);
    // The rules select by object name, so a panel or list renamed below loses its font and border
    // unless its rule follows. arg puts the font family in at the three places marked %1.
    dialog->setStyleSheet(
        QStringLiteral("QFrame#pnlZ80 QLineEdit, QFrame#pnlCRTC QLineEdit, QFrame#pnlGateArray QLineEdit "
                       "{ padding: 0px 2px; font-family: \"%1\"; font-size: 9pt; }\n"
                       "QFrame#pnlZ80 QLabel, QFrame#pnlCRTC QLabel, QFrame#pnlGateArray QLabel "
                       "{ font-family: \"%1\"; font-size: 9pt; }\n"
                       "QListView#listDisassembly, QTableView#listMemory, QListView#listStack "
                       "{ font-family: \"%1\"; font-size: 9pt; }\n"
                       "QListView#listDisassembly, QTableView#listMemory, QListView#listStack "
                       "{ border: 1px solid black; }\n"
                       "QFrame#pnlZ80, QFrame#pnlCRTC, QFrame#pnlGateArray { border: 1px solid black; }\n")
            .arg(mono));

    // Z80 panel.
    pnlZ80 = new QFrame(dialog);
    pnlZ80->setObjectName("pnlZ80");
    pnlZ80->setGeometry(530, 60, 141, 240);
    pnlZ80->setFont(monoFont());
    pnlZ80->setFrameShape(QFrame::Box);
    // Passing the panel installs the layout in it; the nested layouts made without a parent join
    // it through addLayout, which also makes this layout their owner.
    layZ80 = new QVBoxLayout(pnlZ80);
    layZ80->setObjectName("layZ80");
    layZ80->setSpacing(1);
    layZ80->setContentsMargins(4, 2, 4, 2);

    frmRegs = new QGridLayout();
    frmRegs->setObjectName("frmRegs");
    frmRegs->setHorizontalSpacing(4);
    frmRegs->setVerticalSpacing(1);
    // A row of the register table holds the addresses of the member pointers, so that the loop
    // below can create the widgets and store them in the members.
    struct RegRow {
        QLabel** leftLabel;
        const char* leftLabelName;
        QLineEdit** left;
        const char* leftName;
        QLabel** rightLabel;
        const char* rightLabelName;
        QLineEdit** right;
        const char* rightName;
    };
    // The first four rows pair a register with its alternate; the last two pair IX with IY and PC
    // with SP to use the same four columns.
    const RegRow regRows[] = {
        {&lblAF, "lblAF", &txtAF, "txtAF", &lblAF_, "lblAF_", &txtAF_, "txtAF_"},
        {&lblBC, "lblBC", &txtBC, "txtBC", &lblBC_, "lblBC_", &txtBC_, "txtBC_"},
        {&lblDE, "lblDE", &txtDE, "txtDE", &lblDE_, "lblDE_", &txtDE_, "txtDE_"},
        {&lblHL, "lblHL", &txtHL, "txtHL", &lblHL_, "lblHL_", &txtHL_, "txtHL_"},
        {&lblIX, "lblIX", &txtIX, "txtIX", &lblIY, "lblIY", &txtIY, "txtIY"},
        {&lblPC, "lblPC", &txtPC, "txtPC", &lblSP, "lblSP", &txtSP, "txtSP"},
    };
    // The bound must match the entries in regRows. For row 4, IX takes columns 0 and 1, IY columns
    // 2 and 3; 4 characters hold a 16-bit value in hexadecimal.
    for (int row = 0; row < 6; ++row) {
        const RegRow& r = regRows[row];
        *r.leftLabel = makeLabel(pnlZ80, r.leftLabelName);
        *r.left = field(pnlZ80, r.leftName, 4);
        *r.rightLabel = makeLabel(pnlZ80, r.rightLabelName);
        *r.right = field(pnlZ80, r.rightName, 4);
        frmRegs->addWidget(*r.leftLabel, row, 0);
        frmRegs->addWidget(*r.left, row, 1);
        frmRegs->addWidget(*r.rightLabel, row, 2);
        frmRegs->addWidget(*r.right, row, 3);
    }
    layZ80->addLayout(frmRegs);

    gridFlags = new QGridLayout();
    gridFlags->setObjectName("gridFlags");
    gridFlags->setHorizontalSpacing(2);
    gridFlags->setVerticalSpacing(1);
    struct Flag {
        QLabel** label;
        const char* labelName;
        QCheckBox** box;
        const char* boxName;
    };
    // Left to right in the order of the F register, from bit 7 (S) to bit 0 (C); 5 and 3 are the
    // undocumented bits of those numbers.
    const Flag flags[] = {
        {&lblFlagS, "lblFlagS", &chkFlagS, "chkFlagS"}, {&lblFlagZ, "lblFlagZ", &chkFlagZ, "chkFlagZ"},
        {&lblFlag5, "lblFlag5", &chkFlag5, "chkFlag5"}, {&lblFlagH, "lblFlagH", &chkFlagH, "chkFlagH"},
        {&lblFlag3, "lblFlag3", &chkFlag3, "chkFlag3"}, {&lblFlagP, "lblFlagP", &chkFlagP, "chkFlagP"},
        {&lblFlagN, "lblFlagN", &chkFlagN, "chkFlagN"}, {&lblFlagC, "lblFlagC", &chkFlagC, "chkFlagC"},
    };
    // The column index is therefore 7 minus the bit number: chkFlagH, bit 4, is in column 3. The
    // letter is in grid row 0 with its box below.
    for (int column = 0; column < 8; ++column) {
        *flags[column].label = makeLabel(pnlZ80, flags[column].labelName);
        (*flags[column].label)->setAlignment(Qt::AlignCenter);
        *flags[column].box = check(pnlZ80, flags[column].boxName);
        gridFlags->addWidget(*flags[column].label, 0, column);
        gridFlags->addWidget(*flags[column].box, 1, column);
    }
    layZ80->addLayout(gridFlags);

    gridMisc = new QGridLayout();
    gridMisc->setObjectName("gridMisc");
    gridMisc->setHorizontalSpacing(2);
    gridMisc->setVerticalSpacing(1);
    lblI = makeLabel(pnlZ80, "lblI");
    txtI = field(pnlZ80, "txtI", 2);
    lblR = makeLabel(pnlZ80, "lblR");
    txtR = field(pnlZ80, "txtR", 2);
    lblIM = makeLabel(pnlZ80, "lblIM");
    txtIM = field(pnlZ80, "txtIM", 1);
    lblIRQ = makeLabel(pnlZ80, "lblIRQ");
    txtIRQ = field(pnlZ80, "txtIRQ", 1);
    lblIFF1 = makeLabel(pnlZ80, "lblIFF1");
    txtIFF1 = field(pnlZ80, "txtIFF1", 1);
    lblIFF2 = makeLabel(pnlZ80, "lblIFF2");
    txtIFF2 = field(pnlZ80, "txtIFF2", 1);
    lblNOPS = makeLabel(pnlZ80, "lblNOPS");
    // No length limit here, and read-only: the one field of this panel that is built so the user
    // can't type into it.
    txtNOPS = field(pnlZ80, "txtNOPS", 0);
    txtNOPS->setReadOnly(true);
    gridMisc->addWidget(lblI, 0, 0);
    gridMisc->addWidget(txtI, 0, 1);
    gridMisc->addWidget(lblR, 0, 2);
    gridMisc->addWidget(txtR, 0, 3);
    gridMisc->addWidget(lblIM, 1, 0);
    gridMisc->addWidget(txtIM, 1, 1);
    gridMisc->addWidget(lblIRQ, 1, 2);
    gridMisc->addWidget(txtIRQ, 1, 3);
    gridMisc->addWidget(lblIFF1, 2, 0);
    gridMisc->addWidget(txtIFF1, 2, 1);
    gridMisc->addWidget(lblIFF2, 2, 2);
    gridMisc->addWidget(txtIFF2, 2, 3);
    gridMisc->addWidget(lblNOPS, 3, 0);
    gridMisc->addWidget(txtNOPS, 3, 1, 1, 3);
    layZ80->addLayout(gridMisc);
    // Takes the panel's spare height, which keeps the three grids together at the top.
    layZ80->addItem(vSpacer());

    // Gate Array panel: display only.
    pnlGateArray = new QFrame(dialog);
    pnlGateArray->setObjectName("pnlGateArray");
    pnlGateArray->setGeometry(530, 360, 301, 160);
    pnlGateArray->setFrameShape(QFrame::Box);
    layGateArray = new QVBoxLayout(pnlGateArray);
    layGateArray->setObjectName("layGateArray");
    layGateArray->setSpacing(1);
    layGateArray->setContentsMargins(4, 2, 4, 2);

    layGARow1 = new QHBoxLayout();
    layGARow1->setObjectName("layGARow1");
    layGARow1->setSpacing(2);
    lblPenHdr = makeLabel(pnlGateArray, "lblPenHdr");
    txtPen = field(pnlGateArray, "txtPen", 2, 28);
    txtPen->setReadOnly(true);
    lblBorderHdr = makeLabel(pnlGateArray, "lblBorderHdr");
    // A label, although it is named like the edit fields; it gets their height of 17 pixels by
    // hand so that the row lines up.
    txtBorder = makeLabel(pnlGateArray, "txtBorder");
    txtBorder->setAlignment(Qt::AlignCenter);
    txtBorder->setFixedHeight(17);
    txtBorder->setMaximumWidth(32);
    lblModeHdr = makeLabel(pnlGateArray, "lblModeHdr");
    txtMode = field(pnlGateArray, "txtMode", 1, 22);
    txtMode->setReadOnly(true);
    lblVideoAddrHdr = makeLabel(pnlGateArray, "lblVideoAddrHdr");
    txtVideoAddr = field(pnlGateArray, "txtVideoAddr", 4, 44);
    txtVideoAddr->setReadOnly(true);
    layGARow1->addWidget(lblPenHdr);
    layGARow1->addWidget(txtPen);
    layGARow1->addItem(hSpacer());
    layGARow1->addWidget(lblBorderHdr);
    layGARow1->addWidget(txtBorder);
    layGARow1->addItem(hSpacer());
    layGARow1->addWidget(lblModeHdr);
    layGARow1->addWidget(txtMode);
    layGARow1->addItem(hSpacer());
    layGARow1->addWidget(lblVideoAddrHdr);
    layGARow1->addWidget(txtVideoAddr);
    layGateArray->addLayout(layGARow1);

    layGARow2 = new QHBoxLayout();
    layGARow2->setObjectName("layGARow2");
    layGARow2->setSpacing(2);
    gridInks = new QGridLayout();
    gridInks->setObjectName("gridInks");
    gridInks->setHorizontalSpacing(2);
    gridInks->setVerticalSpacing(1);
    // makeLabel copies the name into the widget, so the temporary byte array behind constData only
    // has to last until the call returns.
    for (int pen = 0; pen < 16; ++pen) {
        lblInk[pen] = makeLabel(pnlGateArray, QStringLiteral("lblInk%1").arg(pen).toLatin1().constData());
        lblInk[pen]->setMaximumHeight(13);
        lblInk[pen]->setAlignment(Qt::AlignCenter);
        txtInk[pen] = makeLabel(pnlGateArray, QStringLiteral("txtInk%1").arg(pen).toLatin1().constData());
        txtInk[pen]->setAlignment(Qt::AlignCenter);
        txtInk[pen]->setFixedHeight(17);
        // Two blocks of eight, with the pen number above its ink: pens 0 to 7 use grid rows 0 and
        // 1, pens 8 to 15 rows 2 and 3. Pen 10 has its number at row 2, column 2 and its ink at
        // row 3.
        const int row = pen < 8 ? 0 : 2;
        gridInks->addWidget(lblInk[pen], row, pen % 8);
        gridInks->addWidget(txtInk[pen], row + 1, pen % 8);
    }
    layGARow2->addLayout(gridInks);
    layGARow2->setStretch(0, 1);
    layGateArray->addLayout(layGARow2);

    layGARow3 = new QHBoxLayout();
    layGARow3->setObjectName("layGARow3");
    layGARow3->setSpacing(2);
    lblLoRHdr = makeLabel(pnlGateArray, "lblLoRHdr");
    // Built without check(), as is chkHiR, so these two boxes can take the keyboard focus while
    // chkCartridge cannot.
    chkLoR = new QCheckBox(pnlGateArray);
    chkLoR->setObjectName("chkLoR");
    lblHiRHdr = makeLabel(pnlGateArray, "lblHiRHdr");
    chkHiR = new QCheckBox(pnlGateArray);
    chkHiR->setObjectName("chkHiR");
    lblCartHdr = makeLabel(pnlGateArray, "lblCartHdr");
    chkCartridge = check(pnlGateArray, "chkCartridge");
    lblR52Hdr = makeLabel(pnlGateArray, "lblR52Hdr");
    txtR52 = field(pnlGateArray, "txtR52", 3, 30);
    txtR52->setReadOnly(true);
    lblPPIHdr = makeLabel(pnlGateArray, "lblPPIHdr");
    txtPPI = field(pnlGateArray, "txtPPI", 8, 70);
    txtPPI->setReadOnly(true);
    layGARow3->addWidget(lblLoRHdr);
    layGARow3->addWidget(chkLoR);
    layGARow3->addItem(hSpacer());
    layGARow3->addWidget(lblHiRHdr);
    layGARow3->addWidget(chkHiR);
    layGARow3->addItem(hSpacer());
    layGARow3->addWidget(lblCartHdr);
    layGARow3->addWidget(chkCartridge);
    layGARow3->addItem(hSpacer());
    layGARow3->addWidget(lblR52Hdr);
    layGARow3->addWidget(txtR52);
    layGARow3->addItem(hSpacer());
    layGARow3->addWidget(lblPPIHdr);
    layGARow3->addWidget(txtPPI);
    layGateArray->addLayout(layGARow3);

    listStack = new QListView(dialog);
    listStack->setObjectName("listStack");
    listStack->setGeometry(430, 360, 91, 160);
    listStack->setFont(monoFont());
    listStack->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // CRTC panel: twelve rows of label, field, label, field.
    pnlCRTC = new QFrame(dialog);
    pnlCRTC->setObjectName("pnlCRTC");
    pnlCRTC->setGeometry(680, 60, 150, 240);
    pnlCRTC->setFont(monoFont());
    pnlCRTC->setFrameShape(QFrame::Box);
    gridCRTC = new QGridLayout(pnlCRTC);
    gridCRTC->setObjectName("gridCRTC");
    gridCRTC->setHorizontalSpacing(2);
    gridCRTC->setVerticalSpacing(1);
    gridCRTC->setContentsMargins(4, 2, 4, 2);
    auto crtcField = [this](const char* name, int length) {
        QLineEdit* e = field(pnlCRTC, name, length, 44);
        e->setFont(monoFont());
        return e;
    };
    // Right-to-left layout puts the indicator at the right end of the widget, and the zero margins
    // take it to the edge; the name stands in a separate label.
    auto crtcCheck = [this](const char* name) {
        QCheckBox* c = check(pnlCRTC, name);
        c->setLayoutDirection(Qt::RightToLeft);
        c->setStyleSheet(
            QStringLiteral("QCheckBox { margin: 0; padding: 0; spacing: 0; } QCheckBox::indicator { margin: 0; }"));
        return c;
    };
    // The label is made by place, so the cell carries the address of its member; the widget has to
    // exist already.
    struct Cell {
        QLabel** label;
        const char* labelName;
        QWidget* widget;
    };
    const auto place = [this](int row, const Cell& left, const Cell& right) {
        *left.label = makeLabel(pnlCRTC, left.labelName);
        *right.label = makeLabel(pnlCRTC, right.labelName);
        gridCRTC->addWidget(*left.label, row, 0);
        gridCRTC->addWidget(left.widget, row, 1);
        gridCRTC->addWidget(*right.label, row, 2);
        // A box is pushed to the right edge of its cell, while a field without an alignment fills
        // the cell. Only right cells are tested, as the left column holds line edits alone.
        if (qobject_cast<QCheckBox*>(right.widget))
            gridCRTC->addWidget(right.widget, row, 3, Qt::AlignRight | Qt::AlignVCenter);
        else
            gridCRTC->addWidget(right.widget, row, 3);
    };
    // The assignments inside the braces store the new widget in its member and pass it on in the
    // same step, before place runs.
    place(0, {&lblHT, "lblHT", txtHT = crtcField("txtHT", 3)}, {&lblHCC, "lblHCC", txtHCC = crtcField("txtHCC", 3)});
    place(1, {&lblHD, "lblHD", txtHD = crtcField("txtHD", 3)},
          {&lblHDISP, "lblHDISP", chkHDISP = crtcCheck("chkHDISP")});
    place(2, {&lblHSP, "lblHSP", txtHSP = crtcField("txtHSP", 3)},
          {&lblHSY, "lblHSY", chkHSYNC = crtcCheck("chkHSYNC")});
    place(3, {&lblHSW, "lblHSW", txtHSW = crtcField("txtHSW", 2)},
          {&lblHSC, "lblHSC", txtHSC = crtcField("txtHSC", 2)});
    place(4, {&lblVSW, "lblVSW", txtVSW = crtcField("txtVSW", 2)},
          {&lblVSC, "lblVSC", txtVSC = crtcField("txtVSC", 2)});
    place(5, {&lblVT, "lblVT", txtVT = crtcField("txtVT", 3)}, {&lblVCC, "lblVCC", txtVCC = crtcField("txtVCC", 3)});
    place(6, {&lblVD, "lblVD", txtVD = crtcField("txtVD", 3)},
          {&lblVDISP, "lblVDISP", chkVDISP = crtcCheck("chkVDISP")});
    place(7, {&lblVSP, "lblVSP", txtVSP = crtcField("txtVSP", 3)},
          {&lblVSY, "lblVSY", chkVSYNC = crtcCheck("chkVSYNC")});
    place(8, {&lblMRA, "lblMRA", txtMRA = crtcField("txtMRA", 3)}, {&lblRA, "lblRA", txtRA = crtcField("txtRA", 3)});
    place(9, {&lblVTA, "lblVTA", txtVTA = crtcField("txtVTA", 3)},
          {&lblVTAC, "lblVTAC", txtVTAC = crtcField("txtVTAC", 2)});
    place(10, {&lblDSA, "lblDSA", txtDSA = crtcField("txtDSA", 4)}, {&lblMA, "lblMA", txtMA = crtcField("txtMA", 4)});
    place(11, {&lblHPos, "lblHPos", txtHPos = crtcField("txtHPos", 5)},
          {&lblVPos, "lblVPos", txtVPos = crtcField("txtVPos", 5)});
    txtHPos->setReadOnly(true);
    txtVPos->setReadOnly(true);
    // Row 12 comes after rows 0 to 11 and spans the four columns; it takes the spare height so
    // that the rows above stay close together.
    gridCRTC->addItem(vSpacer(), 12, 0, 1, 4);

    // Listing and its view options.
    listDisassembly = new QListView(dialog);
    listDisassembly->setObjectName("listDisassembly");
    listDisassembly->setGeometry(10, 60, 511, 241);
    listDisassembly->setFont(monoFont());
    listDisassembly->setEnabled(true);
    listDisassembly->setFocusPolicy(Qt::NoFocus);
    listDisassembly->setFrameShape(QFrame::StyledPanel);
    listDisassembly->setLineWidth(1);
    listDisassembly->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Scrolls by whole rows, so the top row is not cut.
    listDisassembly->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    listDisassembly->setLayoutMode(QListView::SinglePass);
    // Lets the view measure one row and use that size for the others, which keeps a long listing
    // quick; it holds only while the rows have equal height.
    listDisassembly->setUniformItemSizes(true);
    listDisassembly->setBatchSize(12);

    QFont small;
    small.setPointSize(9);
    // The two radio buttons exclude each other because they share the dialog as parent; another
    // radio button placed straight in the dialog would join their group.
    rbDisCpu = new QRadioButton(dialog);
    rbDisCpu->setObjectName("rbDisCpu");
    rbDisCpu->setGeometry(10, 310, 90, 21);
    rbDisCpu->setFont(small);
    rbDisCpu->setChecked(true);
    rbDisCustom = new QRadioButton(dialog);
    rbDisCustom->setObjectName("rbDisCustom");
    rbDisCustom->setGeometry(100, 310, 80, 20);
    rbDisCustom->setFont(small);
    chkDisLoRom = new QCheckBox(dialog);
    chkDisLoRom->setObjectName("chkDisLoRom");
    chkDisLoRom->setGeometry(170, 310, 80, 20);
    chkDisLoRom->setFont(small);
    // Starts disabled like chkDisHiRom, in step with rbDisCpu being the checked view; nothing in
    // setupUi enables them.
    chkDisLoRom->setEnabled(false);
    chkDisHiRom = new QCheckBox(dialog);
    chkDisHiRom->setObjectName("chkDisHiRom");
    chkDisHiRom->setGeometry(250, 310, 80, 20);
    chkDisHiRom->setFont(small);
    chkDisHiRom->setEnabled(false);
    lblDisHiRomSel = makeLabel(dialog, "lblDisHiRomSel");
    lblDisHiRomSel->setGeometry(335, 310, 91, 20);
    lblDisHiRomSel->setFont(small);

    // Memory table and its source combos.
    listMemory = new QTableView(dialog);
    listMemory->setObjectName("listMemory");
    listMemory->setGeometry(10, 360, 411, 160);
    listMemory->setFont(monoFont());
    listMemory->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listMemory->setShowGrid(false);
    QFont ui(QString::fromLatin1(debuggerUiFamily));
    ui.setPointSize(9);
    cmbMemorySource = new QComboBox(dialog);
    cmbMemorySource->setObjectName("cmbMemorySource");
    cmbMemorySource->setGeometry(70, 527, 150, 25);
    cmbMemorySource->setFont(ui);
    cmbMemorySource->setFocusPolicy(Qt::NoFocus);
    cmbMemoryDetail = new QComboBox(dialog);
    cmbMemoryDetail->setObjectName("cmbMemoryDetail");
    cmbMemoryDetail->setGeometry(230, 527, 150, 25);
    cmbMemoryDetail->setFont(ui);
    cmbMemoryDetail->setFocusPolicy(Qt::NoFocus);

    // Headers.
    const auto header = [dialog](const char* name, int x, int y, int w, int h) {
        QLabel* l = makeLabel(dialog, name);
        l->setGeometry(x, y, w, h);
        l->setFont(monoFont(true));
        return l;
    };
    lblMemorySource = header("lblMemorySource", 10, 527, 60, 25);
    label_2 = header("label_2", 10, 40, 470, 20);
    // Its text holds the column digits 0 to F at fixed spacing, so it depends on the fixed-width
    // font to stand above the memory table's columns.
    label = header("label", 12, 340, 470, 20);
    label_4 = header("label_4", 430, 340, 70, 20);
    label_3 = header("label_3", 530, 40, 200, 20);
    lblCRTCHdr = header("lblCRTCHdr", 680, 40, 150, 20);
    lblGateArrayHdr = header("lblGateArrayHdr", 530, 340, 300, 20);

    // Must follow the last widget made above, as it writes through the label, radio and check box
    // pointers.
    retranslateUi(dialog);
    // Connects slots of the dialog named in the pattern on_object_signal to the children, so it
    // finds only widgets that already have their names.
    QMetaObject::connectSlotsByName(dialog);
}

// Can run again after a change of language, but it resets what it lists: lblDisHiRomSel goes back
// to "Selected: 0" and has to be given its current value again.
void Ui_Debugger::retranslateUi(QDialog* dialog) {
    dialog->setWindowTitle(tr("Belvora debugger"));
    // The array takes its size from the entries, so a new label needs one line here and no count.
    // The ink and border value labels are left out and keep their contents.
    const std::pair<QLabel*, const char*> texts[] = {
        {lblAF, "AF"},
        {lblAF_, "AF'"},
        {lblBC, "BC"},
        {lblBC_, "BC'"},
        {lblDE, "DE"},
        {lblDE_, "DE'"},
        {lblHL, "HL"},
        {lblHL_, "HL'"},
        {lblIX, "IX"},
        {lblIY, "IY"},
        {lblPC, "PC"},
        {lblSP, "SP"},
        {lblFlagS, "S"},
        {lblFlagZ, "Z"},
        {lblFlag5, "5"},
        {lblFlagH, "H"},
        {lblFlag3, "3"},
        {lblFlagP, "P"},
        {lblFlagN, "N"},
        {lblFlagC, "C"},
        {lblI, "I"},
        {lblR, "R"},
        {lblIM, "IM"},
        {lblIRQ, "IRQ"},
        {lblIFF1, "IFF1"},
        {lblIFF2, "IFF2"},
        {lblNOPS, "NOPS"},
        {lblPenHdr, "Pen"},
        {lblBorderHdr, "Border"},
        {lblModeHdr, "Mode"},
        {lblVideoAddrHdr, "Video"},
        {lblLoRHdr, "LoR"},
        {lblHiRHdr, "HiR"},
        {lblCartHdr, "Cart"},
        {lblR52Hdr, "R52"},
        {lblPPIHdr, "PPI"},
        {lblHT, "HT"},
        {lblHCC, "HCC"},
        {lblHD, "HD"},
        {lblHDISP, "HDISP"},
        {lblHSP, "HSP"},
        {lblHSY, "HSYNC"},
        {lblHSW, "HSW"},
        {lblHSC, "HSC"},
        {lblVSW, "VSW"},
        {lblVSC, "VSC"},
        {lblVT, "VT"},
        {lblVCC, "VCC"},
        {lblVD, "VD"},
        {lblVDISP, "VDISP"},
        {lblVSP, "VSP"},
        {lblVSY, "VSYNC"},
        {lblMRA, "MRA"},
        {lblRA, "RA"},
        {lblVTA, "VTA"},
        {lblVTAC, "VTc"},
        {lblDSA, "SA"},
        {lblMA, "MA"},
        {lblHPos, "sX"},
        {lblVPos, "sY"},
        {lblDisHiRomSel, "Selected: 0"},
        {label, "Address 0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F"},
        {label_2, "Disassembly"},
        {label_3, "Z80"},
        {label_4, "Stack"},
        {lblCRTCHdr, "CRTC"},
        {lblGateArrayHdr, "Gate Array"},
        {lblMemorySource, "Source:"},
    };
    for (const auto& [widget, text] : texts) widget->setText(tr(text));
    for (int pen = 0; pen < 16; ++pen) lblInk[pen]->setText(QString::number(pen));
    rbDisCpu->setText(tr("CPU view"));
    rbDisCustom->setText(tr("Custom"));
    chkDisLoRom->setText(tr("Lo ROM"));
    chkDisHiRom->setText(tr("Hi ROM"));
    // These boxes have no caption of their own, since a separate label names them in the grid or
    // row.
    for (QCheckBox* box : {chkFlagS, chkFlagZ, chkFlag5, chkFlagH, chkFlag3, chkFlagP, chkFlagN, chkFlagC, chkLoR,
                           chkHiR, chkCartridge, chkHDISP, chkHSYNC, chkVDISP, chkVSYNC})
        box->setText(QString());
}
