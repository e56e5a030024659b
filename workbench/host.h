#pragma once
// What the workbench needs of the application around it. The main window implements it, so
// the workbench libraries never link the front end.
#include <QString>

class WorkbenchHost {
public:
    virtual ~WorkbenchHost() = default;
    // The next pause of the emulator opens no debugger.
    virtual void requestSilentPause() = 0;
    // Brings the Debugger's views up to date when it is shown.
    virtual void refreshDebugger() = 0;
    // The per-user data folder: its settings.cfg holds "assembler/dir", its BIN the host
    // files of an untitled text.
    virtual QString dataFolder() const = 0;
    // Why an output of the workbench (Save As, WRITE, SAVE) may not be written at path: it
    // would replace one of the files the window holds, the workbench's open files among them.
    // Empty when it may.
    virtual QString outputRefusal(const QString& path) const = 0;
};
