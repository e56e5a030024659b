#pragma once
// The Debugger's form: the Z80, CRTC and Gate Array panels, the disassembly listing with its
// view options, the memory table with its source combos, and the stack list, every widget at
// a fixed place. The Debugger adds the models, the menu bar and the connections.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QRadioButton>
#include <QTableView>
#include <QVBoxLayout>

// The families of the window's style sheet and fonts; Debian has DejaVu where the form was
// drawn with Ubuntu's fonts.
inline constexpr const char* debuggerMonoFamily = "DejaVu Sans Mono";
inline constexpr const char* debuggerUiFamily = "DejaVu Sans";

class Ui_Debugger {
public:
    // Z80 panel.
    QFrame* pnlZ80;
    QVBoxLayout* layZ80;
    QGridLayout* frmRegs;
    QLabel *lblAF, *lblAF_, *lblBC, *lblBC_, *lblDE, *lblDE_, *lblHL, *lblHL_, *lblIX, *lblIY, *lblPC, *lblSP;
    QLineEdit *txtAF, *txtAF_, *txtBC, *txtBC_, *txtDE, *txtDE_, *txtHL, *txtHL_, *txtIX, *txtIY, *txtPC, *txtSP;
    QGridLayout* gridFlags;
    QLabel *lblFlagS, *lblFlagZ, *lblFlag5, *lblFlagH, *lblFlag3, *lblFlagP, *lblFlagN, *lblFlagC;
    QCheckBox *chkFlagS, *chkFlagZ, *chkFlag5, *chkFlagH, *chkFlag3, *chkFlagP, *chkFlagN, *chkFlagC;
    QGridLayout* gridMisc;
    QLabel *lblI, *lblR, *lblIM, *lblIRQ, *lblIFF1, *lblIFF2, *lblNOPS;
    QLineEdit *txtI, *txtR, *txtIM, *txtIRQ, *txtIFF1, *txtIFF2, *txtNOPS;

    // Gate Array panel.
    QFrame* pnlGateArray;
    QVBoxLayout* layGateArray;
    QHBoxLayout *layGARow1, *layGARow2, *layGARow3;
    QLabel *lblPenHdr, *lblBorderHdr, *lblModeHdr, *lblVideoAddrHdr;
    QLineEdit *txtPen, *txtMode, *txtVideoAddr;
    QLabel* txtBorder;
    QGridLayout* gridInks;
    QLabel* lblInk[16];
    QLabel* txtInk[16];
    QLabel *lblLoRHdr, *lblHiRHdr, *lblCartHdr, *lblR52Hdr, *lblPPIHdr;
    QCheckBox *chkLoR, *chkHiR, *chkCartridge;
    QLineEdit *txtR52, *txtPPI;

    QListView* listStack;

    // CRTC panel.
    QFrame* pnlCRTC;
    QGridLayout* gridCRTC;
    QLabel *lblHT, *lblHCC, *lblHD, *lblHDISP, *lblHSP, *lblHSY, *lblHSW, *lblHSC, *lblVSW, *lblVSC, *lblVT, *lblVCC;
    QLabel *lblVD, *lblVDISP, *lblVSP, *lblVSY, *lblMRA, *lblRA, *lblVTA, *lblVTAC, *lblDSA, *lblMA, *lblHPos, *lblVPos;
    QLineEdit *txtHT, *txtHCC, *txtHD, *txtHSP, *txtHSW, *txtHSC, *txtVSW, *txtVSC, *txtVT, *txtVCC, *txtVD, *txtVSP;
    QLineEdit *txtMRA, *txtRA, *txtVTA, *txtVTAC, *txtDSA, *txtMA, *txtHPos, *txtVPos;
    QCheckBox *chkHDISP, *chkHSYNC, *chkVDISP, *chkVSYNC;

    // Listing and its options.
    QListView* listDisassembly;
    QRadioButton *rbDisCpu, *rbDisCustom;
    QCheckBox *chkDisLoRom, *chkDisHiRom;
    QLabel* lblDisHiRomSel;

    // Memory table and its sources.
    QTableView* listMemory;
    QLabel* lblMemorySource;
    QComboBox *cmbMemorySource, *cmbMemoryDetail;

    // Headers.
    QLabel *label, *label_2, *label_3, *label_4, *lblCRTCHdr, *lblGateArrayHdr;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};
