#pragma once
// A Debugger over the RAM-only machine of ram_machine.h, with helpers to read its listing and
// memory table.
#include "core/video/crtc.h"
#include "debugger/debugger.h"
#include "debugger/ui_debugger.h"
#include "tests/debugger/dialog_driver.h"
#include "tests/debugger/ram_machine.h"

#include <QBrush>
#include <gtest/gtest.h>

#include <memory>

// Reading a Debugger's listing, memory table and form.
class DebuggerViews : public ::testing::Test {
protected:
    Ui_Debugger& ui() { return *debugger->form(); }
    QString row(int r) const {
        return debugger->listingModel()->data(debugger->listingModel()->index(r), Qt::DisplayRole).toString();
    }
    int rowOf(uint16_t address) const { return debugger->listingAddresses().indexOf(address); }
    QColor colour(int r, int role) const {
        return debugger->listingModel()->data(debugger->listingModel()->index(r), role).value<QBrush>().color();
    }
    void selectListingRow(uint16_t address) {
        ui().listDisassembly->setCurrentIndex(debugger->listingModel()->index(rowOf(address)));
    }
    QString cell(int r, int c) const {
        return debugger->memoryTable()->data(debugger->memoryTable()->index(r, c), Qt::DisplayRole).toString();
    }

    // Row and column of the memory table's current cell.
    std::pair<int, int> memoryCursor() const {
        const QModelIndex index = debugger->form()->listMemory->currentIndex();
        return {index.row(), index.column()};
    }

    std::unique_ptr<Debugger> debugger;
};

class DebuggerWindow : public DebuggerViews {
protected:
    void SetUp() override {
        buildRamMachine();
        selectCrtcType(0);
        currentCrtc->reset();
        debugger = std::make_unique<Debugger>();
    }
    void TearDown() override {
        debugger.reset();
        freeMachineMemory();
        replaceCartridgeImage(nullptr);
    }
};
